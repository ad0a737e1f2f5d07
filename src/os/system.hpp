// Facts the running system tells about itself and its user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"

namespace carrowind {

Platform current_platform();

// The processor's name as the system reports it ("x86_64", "AMD64", "aarch64"); empty when it
// does not say.
std::string machine_name();

// The running program's own file, absolute; empty where the system does not tell.
std::filesystem::path current_executable_path();

// The user's home folder as the environment names it.
std::filesystem::path home_directory();

// The program's arguments as UTF-8, its own name first. On Windows they are read from the wide
// command line: `argv` there is in the narrow code page, which cannot hold every name.
std::vector<std::string> program_arguments(int argc, char* argv[]);

// A program of the system itself, by its name: on Windows the file in the system folder (".exe"
// added to a name without an extension), so that no folder earlier on PATH, which the user may
// write, can stand in for it; elsewhere the bare name, looked up on PATH when it is run.
std::filesystem::path system_program(const std::string& name);

// Whether the program's standard output is a terminal a person watches (not a file or a pipe).
bool output_is_terminal();

// An environment variable's value as UTF-8; nothing when it is unset or empty.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace carrowind
