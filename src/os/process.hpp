// Starting programs without a shell: the game, detached from the launcher, and short commands
// whose output is read.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace carrowind {

// Anything that can tell whether a process has ended.
class PollableProcess {
 public:
  virtual ~PollableProcess() = default;
  // The exit code once the process has ended, nothing while it runs. May throw.
  virtual std::optional<int> poll() = 0;
};

// Starts `program` with `arguments` (the first is the program's own name as it sees it) in
// `working_dir`, with the launcher's environment, in a session of its own so that it outlives
// the launcher. The child is reaped as soon as it ends, so it never lingers as a zombie.
// Throws std::system_error with the system's description when it cannot be started.
std::unique_ptr<PollableProcess> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::filesystem::path& working_dir);

// Runs `program` (a path; a bare name is looked up on PATH, where on Windows ".exe" is added to a
// name without an extension) with `arguments`, hidden from the user, and returns what
// it wrote to its standard output and error. Nothing when it cannot be started or has not ended
// within `limit`, in which case it is killed.
std::optional<std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit);

// Lets whichever process this one asks next bring its window to the front. Windows allows that
// only to the process the player is working with, or one it names; elsewhere nothing to do.
void allow_other_process_in_front();

}  // namespace carrowind
