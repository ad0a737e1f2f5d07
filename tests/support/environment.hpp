// Setting an environment variable for a test's duration, where the launcher's code and the
// programs it starts both see it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace carrowind::testing {

// Nothing removes the variable.
inline void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C runtime keeps a copy of its own, which getenv reads; child processes get the system's.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

inline std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Sets a variable and puts back its earlier value when it goes.
class EnvironmentOverride {
 public:
  EnvironmentOverride(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(environment(name_)) {
    set_environment(name_, value);
  }
  ~EnvironmentOverride() { set_environment(name_, saved_); }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace carrowind::testing
