// The launcher as it ships: `cmake --install` gives a folder that still finds its resources
// after it is moved, and the Linux package, listed in a launcher update manifest, is fetched,
// verified and run by the launcher's own self-update, which unpacks it and starts the new build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "self_update/artifact_choice.hpp"
#include "self_update/build_opening.hpp"
#include "self_update/launcher_update_checker.hpp"
#include "publish.hpp"
#include "support/nginx_server.hpp"
#include "support/published_files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind {
namespace {

using testing::NginxServer;
using testing::read_text;
using testing::TempDir;
using testing::wait_until;

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command; }

// The pids of processes whose executable is `program`.
std::vector<pid_t> processes_running(const std::filesystem::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && executable == program) {
      found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
  }
  return found;
}

TEST(Packaging, TheInstalledFolderFindsItsResourcesWhereverItIsMoved) {
  TempDir work;
  run(CARROWIND_CMAKE " --install " + quoted(CARROWIND_BINARY_DIR) + " --prefix " + quoted(work.path() / "installed"));
  const auto moved = work.path() / "elsewhere" / "Carrowind Launcher";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::rename(work.path() / "installed", moved);
  for (const char* file : {"carrowind-launcher", "resources/logo-square_192.png", "resources/backgrounds/Veilmoor.png",
                           "resources/fonts/Michroma-Regular.ttf", "resources/fonts/Oxanium-Regular.ttf"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(moved / file)) << file;
  }

  // Started from its new place for a few seconds, it opens the resources beside itself and none
  // of the source tree's. No keyring and no download host are reachable; both are optional.
  const auto trace = work.path() / "trace";
  run("cd " + quoted(moved) + " && HOME=" + quoted(work.path()) +
      " QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent timeout 60 strace -f -qq -e trace=openat -o " +
      quoted(trace) + " timeout -s KILL 4 ./carrowind-launcher 2>/dev/null || true");
  const std::string opened = read_text(trace);
  for (const char* file : {"resources/backgrounds/Veilmoor.png", "resources/fonts/Michroma-Regular.ttf",
                           "resources/fonts/Oxanium-Regular.ttf", "resources/logo-square_192.png"}) {
    EXPECT_NE(opened.find((moved / file).string()), std::string::npos) << file;
  }
  EXPECT_EQ(opened.find(std::string(CARROWIND_SOURCE_DIR) + "/resources"), std::string::npos);
}

// Some sandboxes mount no /proc, so the launcher cannot read its own path there. It must still
// open its window with its resources, and not end at start.
TEST(Packaging, StartsWhereNoProcFileSystemIsMounted) {
  if (std::system("unshare --user --map-root-user --mount true 2>/dev/null") != 0) {
    GTEST_SKIP() << "this machine allows no user and mount namespace";
  }
  TempDir work;
  run(CARROWIND_CMAKE " --install " + quoted(CARROWIND_BINARY_DIR) + " --prefix " + quoted(work.path() / "installed"));
  const auto trace = work.path() / "trace";
  const auto status = work.path() / "status";
  run("{ cd " + quoted(work.path() / "installed") + " && HOME=" + quoted(work.path()) +
      " QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent strace -f -qq -e trace=openat -o " +
      quoted(trace) + " unshare --user --map-root-user --mount sh -c " +
      "'mount -t tmpfs none /proc && exec timeout -s KILL 4 ./carrowind-launcher' 2>/dev/null; echo $? >" +
      quoted(status) + "; }");
  // Killed at the deadline (128 + 9), not ended by a failure of its own.
  EXPECT_EQ(read_text(status), "137\n");
  EXPECT_NE(read_text(trace).find((work.path() / "installed" / "resources/backgrounds/Veilmoor.png").string()),
            std::string::npos);
}

struct Output {
  std::string out;
  std::string err;
  int status;
};

Output output_of(const std::string& command) {
  TempDir folder;
  const int status = std::system(
      ("{ " + command + "; } >" + quoted(folder.path() / "out") + " 2>" + quoted(folder.path() / "err")).c_str());
  return {read_text(folder.path() / "out"), read_text(folder.path() / "err"),
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// On a machine that has none of the libraries the package carries (a minimal Debian root with only
// the X client and graphics libraries every desktop has), the package finds every library, shows
// its window, and updates the game over TLS with the libcurl and OpenSSL it carries, trusting
// authorities kept where Fedora keeps them.
TEST(Packaging, TheLinuxPackageRunsWhereNoneOfItsLibrariesAreInstalled) {
  TempDir work;
  run(CARROWIND_CPACK " --config " + quoted(std::filesystem::path(CARROWIND_BINARY_DIR) / "CPackConfig.cmake") +
      " -G TGZ -B " + quoted(work.path() / "packages"));
  const std::string name = "carrowind-launcher-" CARROWIND_PACKAGE_VERSION "-linux-x64";
  run("tar -xzf " + quoted(work.path() / "packages" / (name + ".tar.gz")) + " -C " + quoted(work.path()));
  std::filesystem::rename(work.path() / name, work.path() / "package");
  const std::string tool = CARROWIND_SOURCE_DIR "/tests/support/minimal-root";
  const Output prepared =
      output_of(tool + " prepare " + quoted(work.path() / "package" / "lib" / "system-libraries.txt"));
  if (prepared.status == 77) {
    GTEST_SKIP() << prepared.err;
  }
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  const std::filesystem::path root = prepared.out.substr(0, prepared.out.find('\n'));
  const auto in_root = [&](const std::string& command, const std::filesystem::path& ca = {}) {
    return output_of(tool + " run " + quoted(root) + " " + quoted(work.path()) + " " +
                     (ca.empty() ? "" : quoted(ca) + " ") + "-- sh -c " + quoted(std::filesystem::path(command)));
  };

  const Output libraries = in_root(
      "for f in /test/package/carrowind-launcher /test/package/lib/*.so* /test/package/plugins/*/*.so; do ldd $f; done");
  if (libraries.status == 77) {
    GTEST_SKIP() << libraries.err;
  }
  EXPECT_EQ(libraries.status, 0) << libraries.err;
  EXPECT_EQ(libraries.out.find("not found"), std::string::npos) << libraries.out;
  EXPECT_EQ(in_root("ls /usr/lib/x86_64-linux-gnu | grep -E 'libQt6|libcurl|libssl|libcrypto|libsecret' || true").out,
            "");

  // An environment whose LD_LIBRARY_PATH names other copies of the package's libraries (here files
  // that are no libraries at all) still loads the package's own.
  std::filesystem::create_directories(work.path() / "other-libraries");
  for (const auto& entry : std::filesystem::directory_iterator(work.path() / "package" / "lib")) {
    testing::write_text(work.path() / "other-libraries" / entry.path().filename(), "not a library");
  }
  const Output preferred = in_root(
      "LD_LIBRARY_PATH=/test/other-libraries; export LD_LIBRARY_PATH; "
      "for f in /test/package/carrowind-launcher /test/package/lib/*.so* /test/package/plugins/*/*.so; do ldd $f; done");
  EXPECT_EQ(preferred.status, 0) << preferred.err;
  EXPECT_EQ(preferred.out.find("/test/other-libraries"), std::string::npos) << preferred.out;
  EXPECT_EQ(preferred.err.find("/test/other-libraries"), std::string::npos) << preferred.err;

  // Its window on an X server of the test's own.
  const int display = 100 + static_cast<int>(::getpid() % 800);
  run("{ Xvfb :" + std::to_string(display) + " -screen 0 1400x820x24 -nolisten tcp >/dev/null 2>&1 & echo $! >" +
      quoted(work.path() / "xvfb.pid") + "; }");
  const std::string x = "DISPLAY=:" + std::to_string(display);
  ASSERT_TRUE(wait_until([&] { return output_of(x + " xwininfo -root").status == 0; }, std::chrono::seconds(20)));
  run("{ " + tool + " run " + quoted(root) + " " + quoted(work.path()) + " -- env HOME=/test " + x +
      " QT_QPA_PLATFORM=xcb timeout 10 /test/package/carrowind-launcher >" + quoted(work.path() / "launcher.log") +
      " 2>&1; echo $? >" + quoted(work.path() / "launcher.status") + "; } &");
  const bool shown =
      wait_until([&] { return output_of(x + " xwininfo -name Carrowind").out.find("IsViewable") != std::string::npos; },
                 std::chrono::seconds(30));
  EXPECT_TRUE(shown) << read_text(work.path() / "launcher.log");
  ASSERT_TRUE(
      wait_until([&] { return std::filesystem::exists(work.path() / "launcher.status"); }, std::chrono::seconds(30)));
  // Still running when the time was up.
  EXPECT_EQ(read_text(work.path() / "launcher.status"), "124\n") << read_text(work.path() / "launcher.log");
  EXPECT_EQ(read_text(work.path() / "launcher.log").find("error while loading shared libraries"), std::string::npos);
  ::kill(std::stoi(read_text(work.path() / "xvfb.pid")), SIGTERM);

  // An update over TLS, with what the package carries: updater-bench runs one update as the
  // launcher's worker does, linked here against the package's libraries.
  NginxServer host;
  const std::string url = testing::publish_files(host.root(), host.https_url(""), "1.0.0",
                                                 {{"Orvek.bin", "game"}, {"Paks/data.pak", std::string(300000, 'd')}});
  std::filesystem::create_directories(work.path() / "bench");
  std::filesystem::copy_file(CARROWIND_UPDATER, work.path() / "bench" / "updater-bench");
  run("patchelf --set-rpath /test/package/lib " + quoted(work.path() / "bench" / "updater-bench"));
  const Output update = in_root("/test/bench/updater-bench '" + url + "' /test/install", host.ca_file());
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_NE(update.out.find("downloaded=2"), std::string::npos) << update.out << update.err;
  EXPECT_EQ(read_text(work.path() / "install" / "Paks" / "data.pak"), std::string(300000, 'd'));
}

TEST(Packaging, TheLinuxPackageIsALauncherUpdateThatUnpacksAndStartsItself) {
  TempDir work;
  run(CARROWIND_CPACK " --config " + quoted(std::filesystem::path(CARROWIND_BINARY_DIR) / "CPackConfig.cmake") +
      " -G STGZ -B " + quoted(work.path() / "packages"));
  std::filesystem::path package;
  for (const auto& entry : std::filesystem::directory_iterator(work.path() / "packages")) {
    if (entry.path().extension() == ".sh") {
      package = entry.path();
    }
  }
  ASSERT_FALSE(package.empty());
  EXPECT_EQ(std::filesystem::status(package).permissions(), std::filesystem::perms(0755));

  NginxServer host;
  publish::LauncherRelease release;
  release.version = "99.0.0";
  release.builds = {{package, "linux", current_arch(), "portable", false}};
  release.site_dir = host.root();
  release.site_url = host.https_url("");
  const std::string manifest_url = publish::publish_launcher(release).manifest_url;

  HttpClientOptions options;
  options.ca_file = host.ca_file();
  HttpClient http(options);
  LauncherUpdateChecker checker(http, "");
  TempDir cache;
  const auto download = checker.check_and_download(manifest_url, "0.1.0", cache.path());
  ASSERT_TRUE(download.has_value());
  EXPECT_EQ(download->path.filename(), package.filename());

  // The launcher runs the build from its own folder; it unpacks into the user's data folder
  // and starts the launcher it carries.
  // An older launcher the package unpacked before is removed once the new one runs.
  TempDir data;
  const auto versions = data.path() / "carrowind-launcher";
  testing::write_text(versions / "0.0.1" / "carrowind-launcher", "an older launcher");
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  open_launcher_update_artifact(download->path);
  const auto started = versions / CARROWIND_PACKAGE_VERSION / "carrowind-launcher";
  const bool running = wait_until([&] { return !processes_running(started).empty(); }, std::chrono::seconds(30));
  const bool older_removed =
      wait_until([&] { return !std::filesystem::exists(versions / "0.0.1"); }, std::chrono::seconds(30));
  for (const pid_t pid : processes_running(started)) {
    ::kill(pid, SIGKILL);
  }
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(running) << started;
  EXPECT_TRUE(older_removed);
  EXPECT_TRUE(std::filesystem::is_regular_file(started.parent_path() / "resources/backgrounds/Veilmoor.png"));

  // The menu entry starts the current launcher, which the package made this one.
  EXPECT_EQ(std::filesystem::read_symlink(versions / "current"), CARROWIND_PACKAGE_VERSION);
  const auto entry = data.path() / "applications" / "carrowind-launcher.desktop";
  const std::string entry_text = read_text(entry);
  EXPECT_NE(entry_text.find("\nExec=\"" + (versions / "current" / "carrowind-launcher").string() + "\"\n"),
            std::string::npos)
      << entry_text;
  EXPECT_NE(entry_text.find("\nIcon=carrowind-launcher\n"), std::string::npos) << entry_text;
  run("desktop-file-validate " + quoted(entry));
  run("appstreamcli validate --no-net " + quoted(data.path() / "metainfo" / "com.carrowind.Launcher.metainfo.xml"));
  for (const char* size : {"16x16", "48x48", "256x256"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(data.path() / "icons/hicolor" / size / "apps/carrowind-launcher.png"))
        << size;
  }

  // Uninstalling removes the launcher and what the package added, and keeps the player's data.
  const auto settings = std::filesystem::path(std::getenv("HOME")) / ".carrowind-launcher";
  testing::write_text(settings / "settings.json", "{}");
  run("XDG_DATA_HOME=" + quoted(data.path()) + " " + quoted(versions / "current" / "uninstall"));
  EXPECT_FALSE(std::filesystem::exists(versions));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "icons/hicolor/48x48/apps/carrowind-launcher.png"));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "metainfo" / "com.carrowind.Launcher.metainfo.xml"));
  EXPECT_EQ(read_text(settings / "settings.json"), "{}");
}

}  // namespace
}  // namespace carrowind
