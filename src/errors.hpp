// The launcher's failure kinds. Each carries exactly one line of text meant for the player;
// none ever holds a URL with a key, a password, a token or a request body.
#pragma once

#include <stdexcept>
#include <string>

namespace carrowind {

// Identity service and configuration failures.
class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Invalid values: unknown channels, manifests and versions that fail validation, unsafe paths.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Files and processes.
class OSError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  using RuntimeError::RuntimeError;
};

}  // namespace carrowind
