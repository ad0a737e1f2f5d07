// The newest signed content the launcher accepted on each channel, so that a host cannot hand it
// an older one (a rollback to a release with a known hole) or other content under a number it
// has seen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "signing/signed_document.hpp"

namespace carrowind {

class AcceptedReleases {
 public:
  // The record at `path` as last saved; one that is missing or damaged is empty.
  static AcceptedReleases load(const std::filesystem::path& path);

  // Throws DataError when `offered` has a lower sequence than the one accepted on its channel
  // ("{what} has sequence 4, older than sequence 5 accepted before"), or the same sequence with
  // other content.
  void check(const SignedContent& offered, const std::string& what) const;

  // Takes `offered` as the newest of its channel; false when it already was.
  bool accept(const SignedContent& offered);

  // Replaces the saved record in one step, never through a link; throws SystemError.
  void save() const;

 private:
  struct Accepted {
    std::int64_t sequence = 0;
    std::string sha256;  // of the signed text
  };
  std::filesystem::path path_;
  std::map<std::string, Accepted> channels_;
};

}  // namespace carrowind
