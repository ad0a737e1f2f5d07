/*
 * Rebuilds a manifest by walking the earlier one and the delta side by side, copying lines up to
 * each edit, dropping the removed ones and putting in the new ones. The header is checked before
 * anything is written, but the earlier manifest's own bytes are proven only at the end, when all
 * of them have been hashed. Output therefore reaches `write` before a late failure can be thrown,
 * and counts only once the function returns.
 */
#include "update/manifest_delta.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "files/file_pieces.hpp"
#include "files/sha256.hpp"
#include "os/file_reader.hpp"

namespace carrowind {
namespace {

// The text written is handed on in pieces of about this size.
constexpr std::size_t PIECE = std::size_t{64} << 10;

[[noreturn]] void not_a_delta(const std::string& why) { throw DataError("The manifest delta " + why); }

}  // namespace

void apply_manifest_delta(const FileReader& earlier, const std::string& earlier_sha256, const FileReader& delta,
                          const std::function<void(std::string_view)>& write) {
  // Fed by `earlier_lines` as it reads, so it covers the whole manifest only when every line has
  // been read, removed ones included.
  Sha256 earlier_digest;
  FilePieces earlier_lines(earlier, &earlier_digest);
  FilePieces delta_lines(delta);
  const std::optional<std::string_view> first = delta_lines.line(MANIFEST_DELTA_LINE_BYTES);
  // Parsing without exceptions turns bad JSON into a value that is no object, so it gets the same
  // error as an empty delta.
  const nlohmann::json header = first ? nlohmann::json::parse(*first, nullptr, false) : nlohmann::json();
  const nlohmann::json* format = header.is_object() ? find_member(header, "format") : nullptr;
  if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != MANIFEST_DELTA_FORMAT) {
    not_a_delta("is not one of this launcher's format");
  }
  const nlohmann::json* from = find_member(header, "from");
  const nlohmann::json* size = from != nullptr && from->is_object() ? find_member(*from, "size") : nullptr;
  const nlohmann::json* sha256 = from != nullptr && from->is_object() ? find_member(*from, "sha256") : nullptr;
  if (size == nullptr || !size->is_number_integer() || size->get<std::int64_t>() != earlier.size() ||
      sha256 == nullptr || !sha256->is_string() || sha256->get_ref<const std::string&>() != earlier_sha256) {
    not_a_delta("is not of the manifest kept");
  }

  std::string text;
  // Pieces are not cut to size: 65,000 bytes held plus a line of 1,000 go out as one piece of
  // 66,000.
  const auto put = [&](std::string_view piece) {
    text.append(piece);
    if (text.size() >= PIECE) {
      write(text);
      text.clear();
    }
  };
  // The number of earlier lines read, which is also the index of the next one.
  std::size_t line = 0;
  const auto next_earlier_line = [&] {
    const std::optional<std::string_view> read = earlier_lines.line_and_break(MANIFEST_DELTA_LINE_BYTES);
    if (!read) {
      not_a_delta("edits lines the manifest kept does not have");
    }
    ++line;
    return *read;
  };
  while (const std::optional<std::string_view> edit_line = delta_lines.line(MANIFEST_DELTA_LINE_BYTES)) {
    const nlohmann::json edit = nlohmann::json::parse(*edit_line, nullptr, false);
    if (!edit.is_array() || edit.size() < 2 || !edit[0].is_number_unsigned() || !edit[1].is_number_unsigned()) {
      not_a_delta("holds a line that is not an edit");
    }
    const auto start = edit[0].get<std::uint64_t>();
    const auto removed = edit[1].get<std::uint64_t>();
    // After [3, 2, "x\n"], `line` is 5: an edit starting at 5 may follow, one at 4 is refused.
    if (start < line) {
      not_a_delta("edits lines out of order");
    }
    while (line < start) {
      put(next_earlier_line());
    }
    // Removed lines are still read, for the digest, and a count past the end fails at the first
    // line missing.
    for (std::uint64_t i = 0; i < removed; ++i) {
      next_earlier_line();
    }
    // Texts bring their own line breaks. An edit without any only removes.
    for (std::size_t i = 2; i < edit.size(); ++i) {
      if (!edit[i].is_string()) {
        not_a_delta("holds a line that is not an edit");
      }
      put(edit[i].get_ref<const std::string&>());
    }
  }
  while (const std::optional<std::string_view> rest = earlier_lines.line_and_break(MANIFEST_DELTA_LINE_BYTES)) {
    put(*rest);
  }
  write(text);
  if (earlier_digest.hex_digest() != earlier_sha256) {
    not_a_delta("is not of the manifest kept, which changed since it was fetched");
  }
}

}  // namespace carrowind
