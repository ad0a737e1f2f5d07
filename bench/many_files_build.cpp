// many-files-build OLD NEW [FILES [small]]
// Writes two releases of a game of many files for bench/many-files: OLD with FILES files (100,000
// by default) whose sizes are drawn as a real game's are (as Widelands' data: most under 4 KiB, a
// quarter up to tens of KiB, a few hundred KiB, a handful of megabytes), or with "small" as its
// small files' are (under 4 KiB: a million of them fit a disk), in folders of about a hundred;
// NEW the same with 3 % of them changed (two in three by a small edit, one in three written anew)
// and 1 % added. Files under 4 KiB hold text of a small vocabulary (the scripts, tables and
// translations a game carries), larger ones bytes that do not compress. The same arguments always
// give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Random = std::mt19937_64;

// A size drawn evenly on a log scale between `low` and `high`.
std::size_t between(Random& random, double low, double high) {
  std::uniform_real_distribution<double> exponent(std::log(low), std::log(high));
  return static_cast<std::size_t>(std::exp(exponent(random)));
}

std::size_t game_file_size(Random& random, bool small) {
  const double pick = std::uniform_real_distribution<double>(0, small ? 70 : 100)(random);
  if (pick < 40) {
    return between(random, 64, 1024);
  }
  if (pick < 70) {
    return between(random, 1024, 4096);
  }
  if (pick < 98) {
    return between(random, 4096, 32768);
  }
  if (pick < 99.9) {
    return between(random, 65536, 524288);
  }
  return between(random, 1 << 20, 4 << 20);
}

std::string contents(Random& random, std::size_t size) {
  std::string bytes;
  bytes.reserve(size + 16);
  if (size < 4096) {
    static const std::vector<std::string> WORDS = {
        "unit",  "name",   "=",      "\"",       "tribe",     "building",  "ware",    "worker", "size",
        "small", "medium", "big",    "icon",     "animation", "frames",    "hotspot", "{",      "}",
        ",",     "\n",     "return", "descname", "pgettext",  "buildcost", "log"};
    std::uniform_int_distribution<std::size_t> word(0, WORDS.size() - 1);
    while (bytes.size() < size) {
      bytes += WORDS[word(random)];
      bytes += ' ';
    }
    bytes.resize(size);
    return bytes;
  }
  bytes.resize(size);
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t value = random();
    for (std::size_t i = 0; i < 8 && at + i < size; ++i) {
      bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
  }
  return bytes;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path name_of(std::size_t file) {
  static const char* const KINDS[] = {".lua", ".png", ".wmf", ".ogg", ".po", ".json"};
  return std::filesystem::path("data") / std::to_string(file % 10) / std::to_string(file / 10 % 100) /
         ("file-" + std::to_string(file) + KINDS[file % 6]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: many-files-build OLD NEW [FILES [small]]\n";
    return 2;
  }
  const std::filesystem::path old_release = argv[1];
  const std::filesystem::path new_release = argv[2];
  const std::size_t files = argc > 3 ? std::stoul(argv[3]) : 100000;
  const bool small = argc > 4 && std::string(argv[4]) == "small";
  Random random(20261217);
  std::bernoulli_distribution changed(0.03);
  std::uniform_int_distribution<int> how(0, 2);
  std::uint64_t old_bytes = 0;
  std::uint64_t new_bytes = 0;
  std::size_t changes = 0;
  for (std::size_t file = 0; file < files; ++file) {
    const std::string bytes = contents(random, game_file_size(random, small));
    write(old_release / name_of(file), bytes);
    old_bytes += bytes.size();
    std::string next = bytes;
    if (changed(random)) {
      ++changes;
      if (how(random) == 0) {
        next = contents(random, bytes.size() + bytes.size() / 10);
      } else {
        // A small edit: a few bytes replaced and a few inserted somewhere in the file.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, next.size() - 1)(random);
        next.replace(at, std::min<std::size_t>(8, next.size() - at), contents(random, 16));
      }
    }
    write(new_release / name_of(file), next);
    new_bytes += next.size();
  }
  const std::size_t added = files / 100;
  for (std::size_t file = files; file < files + added; ++file) {
    const std::string bytes = contents(random, game_file_size(random, small));
    write(new_release / name_of(file), bytes);
    new_bytes += bytes.size();
  }
  std::cout << "many-files-build: " << files << " files, " << old_bytes << " bytes; then " << changes << " changed and "
            << added << " added, " << new_bytes << " bytes\n";
  return 0;
}
