// Peak memory of reading the largest documents the updater accepts, against their size: a
// manifest at its cap, read as the updater reads it and, for comparison, as one whole JSON value;
// and a record of verified files at its cap for as many files.
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "files/sha256.hpp"
#include "os/file_stamp.hpp"
#include "update/manifest.hpp"
#include "update/manifest_text.hpp"
#include "update/verified_files.hpp"
#include "memory.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

constexpr std::size_t MANIFEST_CAP = std::size_t{64} << 20;

// File entries as a publisher writes them, every one with a block index, up to the cap.
std::string largest_manifest(std::size_t& files) {
  std::string text = R"({"releaseVersion": "1.0.0", "baseUrl": "https://cdn.example/game/1.0.0", "files": [)";
  std::string indexes;
  const std::string digest = sha256_hex("x");
  for (files = 0; text.size() + indexes.size() < MANIFEST_CAP - 4096; ++files) {
    const std::string path = "Content/Paks/pack-" + std::to_string(files) + ".pak";
    text += (files == 0 ? "" : ",") + std::string(R"({"path": ")") + path + R"(", "size": 12345678, "sha256": ")" +
            digest + "\"}";
    indexes += (files == 0 ? "" : ",") + std::string("\"") + path + R"(": {"url": ")" + path +
               R"(.blocks", "size": 4096, "sha256": ")" + digest + "\"}";
  }
  return text + R"(], "blockIndexes": {)" + indexes + "}}";
}

// Runs `read` and gives its peak memory above what was in use before, in bytes.
template <typename Read>
double peak_of(Read read) {
  // What earlier readings freed goes back to the system first, or this one would reuse it unseen.
  malloc_trim(0);
  bench::reset_peak();
  const long before = bench::status_kib("VmRSS");
  read();
  return static_cast<double>(bench::status_kib("VmHWM") - before) * 1024.0;
}

}  // namespace
}  // namespace carrowind

int main() {
  using namespace carrowind;
  std::size_t files = 0;
  const std::string manifest = largest_manifest(files);
  const double size = static_cast<double>(manifest.size());
  std::printf("(k) reading the largest documents: peak memory above the text, as a multiple of its size\n");
  const double whole = peak_of([&] { const Manifest read = Manifest::from_dict(nlohmann::json::parse(manifest)); });
  const double streamed = peak_of([&] {
    ManifestText read = read_manifest_text(manifest);
    const Manifest kept = Manifest::from_dict(read.document, std::move(read.entries));
  });
  std::printf("%-44s %6.1f MiB %7zu files   %5.1f x (as one JSON value: %.1f x)\n", "manifest at its cap",
              size / 1048576.0, files, streamed / size, whole / size);

  testing::TempDir folder;
  const std::filesystem::path install = std::filesystem::canonical(folder.path());
  VerifiedFiles record(install);
  const std::size_t recorded = 200000;
  testing::write_text(install / "file", "x");
  const FileStamp stamp = *file_stamp(install / "file");
  for (std::size_t i = 0; i < recorded; ++i) {
    record.remember(install / ("Content/Paks/pack-" + std::to_string(i) + ".pak"), stamp, sha256_hex("x"));
  }
  record.save();
  const double record_size = static_cast<double>(std::filesystem::file_size(record.record_path()));
  const double loaded = peak_of([&] { const VerifiedFiles read = VerifiedFiles::load(install, recorded); });
  std::printf("%-44s %6.1f MiB %7zu files   %5.1f x (cap %.1f MiB)\n", "record of verified files",
              record_size / 1048576.0, recorded, loaded / record_size,
              static_cast<double>(verified_files_record_limit(recorded)) / 1048576.0);
}
