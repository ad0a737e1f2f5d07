// updater-bench runs the launcher's own update, release trust included: built with a game-signing
// key, it takes only what a launcher built with that key takes, on its channel, and keeps the
// releases it took where the launcher keeps them, so that an older one is refused afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "base/paths.hpp"
#include "update/release_trust.hpp"
#include "support/nginx_server.hpp"
#include "support/published_files.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The status is the exit code, or -1 when the bench did not exit by itself; the output holds
// stdout and stderr together, in the order they reached the pipe.
struct BenchRun {
  int status = -1;
  std::string output;
};

// The signed bench run on `channel` against the release at `url`, with its output and error.
BenchRun run_bench(const std::string& url, const std::filesystem::path& install, const std::string& channel) {
  // The single quotes keep the shell from splitting or expanding the URL and the path, so neither
  // may contain a single quote; the channel goes in bare and must be one plain word.
  const std::string command = std::string("'") + CARROWIND_SIGNED_UPDATER + "' '" + url + "' '" + install.string() +
                              "' --channel " + channel + " 2>&1";
  BenchRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  // Reading until fread returns 0 drains the pipe before pclose waits, so a bench with much output
  // cannot block on a full pipe.
  while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    run.output.append(buffer.data(), read);
  }
  const int status = ::pclose(pipe);
  // pclose gives a wait status, not the exit code. A bench ended by a signal becomes -1, which
  // matches neither the 0 nor the 1 the test expects.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(UpdaterBench, TakesOnlyWhatALauncherWithKeysTakes) {
  testing::NginxServer host;
  const auto publish = [&](const std::string& version, const std::string& channel, bool signed_release,
                           std::chrono::seconds valid_for = std::chrono::hours(1)) {
    return testing::publish_files(host.root(), host.http_url(""), version, {{"game.pak", "release " + version}},
                                  std::nullopt, [&](publish::GameRelease& release) {
                                    release.channel = channel;
                                    if (signed_release) {
                                      release.signing = {{CARROWIND_UPDATER_SIGNING_KEY}, valid_for};
                                    }
                                  });
  };
  const std::filesystem::path root = host.root() / "game" / "latest" / "manifest.json";

  TempDir install;
  const std::string url = publish("1.0.0", "prod", true);
  // Kept for the last refusal, which puts this signed manifest back after newer releases were
  // taken.
  const std::string first_root = read_text(root);
  EXPECT_EQ(run_bench(url, install.path(), "prod").status, 0);
  EXPECT_EQ(read_text(install.path() / "game.pak"), "release 1.0.0");
  publish("1.0.1", "prod", true);
  EXPECT_EQ(run_bench(url, install.path(), "prod").status, 0);

  struct Refusal {
    const char* name;
    std::function<void()> arrange;
    std::string channel;
    std::string line;
  };
  // The cases share one host and one install, and each arrangement changes what the same URL
  // serves. The rolled back manifest was signed for an hour, so its age in sequence refuses it,
  // not its expiry.
  const Refusal refusals[] = {
      {"unsigned", [&] { publish("2.0.0", "prod", false); }, "prod", "is not signed by its publisher"},
      {"another channel", [&] { publish("2.0.1", "dev", true); }, "prod", "is for the dev channel, not prod"},
      {"the bench's channel named", [&] { publish("2.0.2", "prod", true); }, "dev", "is for the prod channel, not dev"},
      {"expired", [&] { publish("2.0.3", "prod", true, -std::chrono::seconds(1)); }, "prod", "expired on"},
      {"rolled back", [&] { write_text(root, first_root); }, "prod", "older than sequence"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    refusal.arrange();
    const BenchRun run = run_bench(url, install.path(), refusal.channel);
    EXPECT_EQ(run.status, 1);
    // Each refusal exits with 1, so only the message shows that the release was refused for the
    // intended reason.
    EXPECT_NE(run.output.find(refusal.line), std::string::npos) << run.output;
    EXPECT_EQ(read_text(install.path() / "game.pak"), "release 1.0.1");
  }
}

}  // namespace
}  // namespace carrowind
