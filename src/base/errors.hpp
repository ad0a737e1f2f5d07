// The launcher's failure kinds. Each carries exactly one line of text meant for the player;
// none ever holds a URL with a key, a password, a token or a request body. Outside text quoted
// in a failure (a name from a manifest, a server's reason phrase) may hold line breaks and other
// control characters; they are written as escapes, so the line stays one line.
#pragma once

#include <stdexcept>
#include <string>

#include "base/text.hpp"

namespace carrowind {

// Identity service and configuration failures.
class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(const std::string& text) : std::runtime_error(one_line(text)) {}

 protected:
  // For the one failure whose text has a line per file.
  struct SeveralLines {};
  RuntimeError(const std::string& text, SeveralLines) : std::runtime_error(text) {}
};

// Data the launcher was given that it cannot use: unknown channels, manifests, versions and
// block indexes that fail validation, unsafe paths, downloads that do not match their manifest.
class DataError : public std::runtime_error {
 public:
  explicit DataError(const std::string& text) : std::runtime_error(one_line(text)) {}
};

// The operating system's refusals: files, folders, processes, the clock.
class SystemError : public std::runtime_error {
 public:
  explicit SystemError(const std::string& text) : std::runtime_error(one_line(text)) {}
};

// The game could not be started.
class LaunchError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// The game's display settings could not be reset; the one player-facing error that may hold
// several lines, one per file.
class ResetSettingsError : public RuntimeError {
 public:
  explicit ResetSettingsError(const std::string& text) : RuntimeError(text, SeveralLines{}) {}
};

}  // namespace carrowind
