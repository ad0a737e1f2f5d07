// A platform manifest as a download host could send it: read it entry by entry, as the launcher
// does, which must give what reading the whole document gives; then plan an update from it into
// an empty install folder, which runs every path through the safety rules, and plan it again as an
// update does, as it reads it, which must give the same plan or the same failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "files/json_document.hpp"
#include "net/http.hpp"
#include "update/manifest.hpp"
#include "update/manifest_text.hpp"
#include "update/patcher.hpp"

namespace {

struct Outcome {
  std::optional<carrowind::Manifest> manifest;
  std::string failure;
};

template <typename Read>
Outcome outcome_of(Read read) {
  try {
    return {read(), ""};
  } catch (const carrowind::DataError& error) {
    return {std::nullopt, error.what()};
  }
}

// A value as the launcher uses it, or its failure.
template <typename Get>
std::string read_as(Get get) {
  try {
    return "value " + get();
  } catch (const carrowind::DataError& error) {
    return std::string("failure ") + error.what();
  }
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.failure != b.failure || a.manifest.has_value() != b.manifest.has_value()) {
    return false;
  }
  if (!a.manifest) {
    return true;
  }
  const carrowind::Manifest& x = *a.manifest;
  const carrowind::Manifest& y = *b.manifest;
  if (x.version != y.version || x.files.size() != y.files.size() || x.block_indexes.size() != y.block_indexes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < x.files.size(); ++i) {
    const carrowind::ManifestFile& f = x.files[i];
    const carrowind::ManifestFile& g = y.files[i];
    if (f.sha256 != g.sha256 || read_as([&] { return f.path.get(); }) != read_as([&] { return g.path.get(); }) ||
        read_as([&] { return std::to_string(f.size.get()); }) !=
            read_as([&] { return std::to_string(g.size.get()); }) ||
        read_as([&] { return f.url.get().value_or("(none)"); }) !=
            read_as([&] { return g.url.get().value_or("(none)"); })) {
      return false;
    }
  }
  for (const auto& [path, ref] : x.block_indexes) {
    const auto found = y.block_indexes.find(path);
    if (found == y.block_indexes.end() || found->second.url != ref.url || found->second.size != ref.size) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Read as the launcher reads documents from a host: at most MAX_JSON_DEPTH levels deep.
  carrowind::ManifestText read;
  nlohmann::json whole;
  using Failure = std::pair<carrowind::JsonReadError::Reason, std::size_t>;
  std::optional<Failure> streamed_error;
  std::optional<Failure> whole_error;
  try {
    read = carrowind::read_manifest_text(text);
  } catch (const carrowind::JsonReadError& error) {
    streamed_error = Failure(error.reason, error.byte);
  }
  try {
    whole = carrowind::parse_json<nlohmann::json>(text);
  } catch (const carrowind::JsonReadError& error) {
    whole_error = Failure(error.reason, error.byte);
  }
  if (streamed_error != whole_error) {
    std::abort();
  }
  if (whole_error) {
    return 0;
  }
  const Outcome streamed =
      outcome_of([&] { return carrowind::Manifest::from_dict(read.document, std::move(read.entries)); });
  if (!same(streamed, outcome_of([&] { return carrowind::Manifest::from_dict(whole); }))) {
    std::abort();
  }
  static carrowind::HttpClient http;
  static carrowind::Patcher patcher(std::filesystem::temp_directory_path() / "carrowind-fuzz-never-created", http);
  // Only the launcher's own error kinds may come out: anything else would reach the player as
  // a library's message, or not at all.
  if (!streamed.manifest) {
    return 0;
  }
  try {
    (void)patcher.plan_update(*streamed.manifest);
  } catch (const carrowind::DataError&) {
  } catch (const carrowind::SystemError&) {
  } catch (const carrowind::RuntimeError&) {
  }
  static const carrowind::InstallPaths paths(patcher.install_dir, carrowind::Platform::other);
  carrowind::FetchedRelease release;
  release.platform = {std::string(text), "", std::nullopt, text.size()};
  release.platform_url = "https://host/linux/manifest.json";
  const auto plan_outcome = [](const auto& plan) {
    try {
      std::string said;
      plan([&](carrowind::UpdatePlan&& planned) {
        said = std::to_string(planned.files_checked) + " " + std::to_string(planned.bytes_to_download);
        for (const carrowind::ManifestFile* file : planned.files) {
          said += " " + file->path.get();
        }
        // The entries with work that the plan kept on the disk rather than held.
        for (carrowind::PlannedStretch stretch; planned.work && !(stretch = planned.work->next(64)).files.empty();) {
          for (const carrowind::ManifestFile& file : stretch.files) {
            said += " " + file.path.get();
          }
        }
      });
      return said;
    } catch (const std::exception& error) {
      return std::string("failure ") + error.what();
    }
  };
  const std::string planned_whole = plan_outcome([&](const auto& told) {
    carrowind::FetchedRelease copy = release;
    const carrowind::Manifest manifest = carrowind::ReleaseFetch::read_release(copy, "linux");
    told(carrowind::plan_files(manifest, paths, carrowind::FileCheck::full, 1, carrowind::Platform::other));
  });
  const std::string as_read = plan_outcome([&](const auto& told) {
    told(carrowind::plan_release(release, "linux", paths, carrowind::FileCheck::full, 1, carrowind::Platform::other)
             .plan);
  });
  if (planned_whole != as_read) {
    std::abort();
  }
  return 0;
}
