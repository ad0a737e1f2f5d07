// A delta of a platform manifest as a host could send it, made into the manifest kept: only the
// launcher's own failures come out. And what the publisher writes as the delta of one text into
// another makes the second of the first, byte for byte. An input is the kept text, a zero byte,
// then the other text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "files/sha256.hpp"
#include "os/file_reader.hpp"
#include "update/manifest_delta.hpp"
#include "fuzz_file.hpp"
#include "manifest_diff.hpp"

namespace {

const std::filesystem::path& file_of(const char* name, std::string_view text) {
  static std::filesystem::path paths[3];
  std::filesystem::path& path = paths[name[0] - 'a'];
  path = carrowind::fuzz::scratch_folder() / name;
  carrowind::fuzz::write_input(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return path;
}

// What the delta at `delta` makes of the text at `earlier`, or nothing where it is refused.
std::optional<std::string> made_of(const std::filesystem::path& earlier, const std::string& sha256,
                                   const std::filesystem::path& delta) {
  std::string made;
  try {
    const carrowind::FileReader earlier_text(earlier);
    const carrowind::FileReader delta_text(delta);
    carrowind::apply_manifest_delta(earlier_text, sha256, delta_text, [&](std::string_view piece) { made += piece; });
    return made;
  } catch (const carrowind::DataError&) {
  } catch (const carrowind::SystemError&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view earlier = input.substr(0, split);
  const std::string_view later = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const std::string earlier_sha256 = carrowind::sha256_hex(earlier);
  const std::filesystem::path& earlier_file = file_of("a", earlier);
  (void)made_of(earlier_file, earlier_sha256, file_of("b", later));
  if (const std::optional<std::string> delta = carrowind::publish::manifest_delta(earlier, later)) {
    if (made_of(earlier_file, earlier_sha256, file_of("c", *delta)) != std::string(later)) {
      std::abort();
    }
  }
  return 0;
}
