/*
 * Plan entries are written as one JSON object per line to a file in the launcher's own folder,
 * then parsed back in the same order, a bounded number at a time. The first add opens the file,
 * and the first next closes it and turns the list to reading. Every add must therefore come before
 * the first next, since a later one would open the path for replacing again. The counts of entries
 * written and read, not the end of the file, decide when the list is finished.
 */
#include "update/work_list.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/file_pieces.hpp"
#include "os/error_text.hpp"
#include "os/file_reader.hpp"
#include "update/verified_files.hpp"

namespace carrowind {
namespace {

constexpr const char* WORK_LIST_NAME = "work-list.jsonl";
// An entry's line holds its path and URL as the manifest wrote them: far less than this.
constexpr std::size_t MOST_LINE_BYTES = std::size_t{1} << 20;

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

WorkList::WorkList(std::filesystem::path install_dir) : path_(install_dir / VERIFIED_FILES_FOLDER / WORK_LIST_NAME) {}

// The line splitter goes before the reader it was built on, and both handles are closed before the
// removal, because Windows may refuse to delete an open file. A list that never opened its file
// removes nothing.
WorkList::~WorkList() {
  pieces_.reset();
  reader_.reset();
  file_.reset();
  if (opened_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

bool WorkList::add(const ManifestFile& file, std::int64_t replaced_bytes, std::size_t recorded_before) {
  if (failed_) {
    return false;
  }
  if (!file_) {
    try {
      make_own_folder(path_.parent_path());
      file_ = open_for_replacing(path_, FileAccess::usual);
      opened_ = true;
    } catch (const SystemError&) {
      failed_ = true;
      return false;
    }
  }
  // The values as the transfer uses them: a URL that cannot be used fails when its file's turn
  // comes, as it would have from the manifest.
  nlohmann::json line = {{"path", file.path.get()},
                         {"size", file.size.get()},
                         {"sha256", file.sha256.has_text() ? nlohmann::json(file.sha256.text()) : nlohmann::json()},
                         {"replaced", replaced_bytes},
                         {"before", recorded_before}};
  try {
    if (const std::optional<std::string>& url = file.url.get()) {
      line["url"] = *url;
    }
  } catch (const DataError& failure) {
    line["urlFailure"] = failure.what();
  }
  const std::string text = line.dump() + "\n";
  // Cleared so that a failed write does not report an error left by an earlier call.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) {
    throw SystemError(os_error_text(last_error(), path_));
  }
  ++size_;
  return true;
}

PlannedStretch WorkList::next(std::size_t most) {
  PlannedStretch stretch;
  // Also covers a list nothing was added to, whose file was never opened.
  if (read_ >= size_) {
    return stretch;
  }
  if (!reader_) {
    // Buffered text may reach the disk only here, so a full disk can first show in either result.
    if (std::fflush(file_.get()) != 0 || std::fclose(file_.release()) != 0) {
      throw SystemError(os_error_text(last_error(), path_));
    }
    reader_ = std::make_unique<FileReader>(path_);
    pieces_ = std::make_unique<FilePieces>(*reader_);
  }
  const auto damaged = [&] {
    return SystemError("The list of files to fetch was changed while the update ran: " + native_path_text(path_));
  };
  // With five entries and `most` 2, calls give 2, 2, 1 and then 0 files.
  for (; read_ < size_ && stretch.files.size() < most; ++read_) {
    const std::optional<std::string_view> text = pieces_->line(MOST_LINE_BYTES);
    // A missing line becomes null and a malformed one a discarded value; `at` throws on both,
    // which ends in the damaged-list error below.
    const nlohmann::json line = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    try {
      ManifestFile& file = stretch.files.emplace_back(ManifestFile{line.at("path").get<std::string>(),
                                                                   line.at("size").get<std::int64_t>(), WrittenDigest(),
                                                                   RareChecked<std::string>()});
      if (const nlohmann::json& sha256 = line.at("sha256"); sha256.is_string()) {
        file.sha256 = WrittenDigest(sha256.get<std::string>());
      }
      if (line.contains("url")) {
        file.url = Checked(std::optional(line.at("url").get<std::string>()));
      } else if (line.contains("urlFailure")) {
        file.url = Checked<std::optional<std::string>>::failing(line.at("urlFailure").get<std::string>());
      }
      stretch.replaced_bytes.push_back(line.at("replaced").get<std::int64_t>());
      stretch.recorded_before.push_back(line.at("before").get<std::size_t>());
    } catch (const nlohmann::json::exception&) {
      throw damaged();
    }
  }
  return stretch;
}

}  // namespace carrowind
