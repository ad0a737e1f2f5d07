// One launcher per player: in one process through the class itself, and with the real launcher
// started as a player would start it, twice, and again after the first was killed.
#include "main_window/single_instance.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QWidget>
#include <csignal>
#include <future>

#include "support/temp_dir.hpp"

namespace carrowind::testing {
namespace {

using Claim = SingleInstance::Claim;
using namespace std::chrono_literals;

// The first launcher answers from the main thread's event loop, so a later start is claimed on
// another thread while this one keeps the loop running.
Claim claim_elsewhere(
    const std::filesystem::path& folder, std::chrono::milliseconds wait,
    const std::function<void()>& meanwhile = [] {}) {
  std::future<Claim> claim = std::async(std::launch::async, [&] { return SingleInstance(folder).claim(wait); });
  meanwhile();
  while (claim.wait_for(10ms) != std::future_status::ready) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return claim.get();
}

TEST(SingleInstanceTest, ALaterStartShowsTheFirstLaunchersWindowAndEnds) {
  TempDir settings;
  SingleInstance first(settings.path() / "settings");
  ASSERT_EQ(first.claim(), Claim::first);
  QWidget window;
  window.showMinimized();
  int requests = 0;
  QObject::connect(&first, &SingleInstance::show_requested, &window, [&] {
    ++requests;
    show_in_front(window);
  });

  EXPECT_EQ(claim_elsewhere(settings.path() / "settings", 5s), Claim::shown_other);
  EXPECT_EQ(claim_elsewhere(settings.path() / "settings", 5s), Claim::shown_other);

  EXPECT_EQ(requests, 2);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
  // Another player's launcher is another launcher.
  EXPECT_EQ(claim_elsewhere(settings.path() / "other player", 5s), Claim::first);
}

TEST(SingleInstanceTest, ALaunchersSuccessorWaitsForItToClose) {
  TempDir settings;
  auto closing = std::make_unique<SingleInstance>(settings.path());
  ASSERT_EQ(closing->claim(), Claim::first);
  closing->stop_listening();

  EXPECT_EQ(claim_elsewhere(settings.path(), 300ms), Claim::other_not_answering);
  EXPECT_EQ(claim_elsewhere(settings.path(), 10s,
                            [&] {
                              std::this_thread::sleep_for(300ms);
                              closing.reset();
                            }),
            Claim::first);
}

QProcess* start_launcher(const TempDir& home, QObject& parent) {
  auto* launcher = new QProcess(&parent);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home.path().string()));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // No keyring: the silent sign-in finds nothing, which is not what is tested here.
  environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  launcher->setProcessEnvironment(environment);
  launcher->start(CARROWIND_LAUNCHER, {});
  EXPECT_TRUE(launcher->waitForStarted(10000));
  return launcher;
}

// True when a launcher listens for later starts and answers them.
bool launcher_answers(const SingleInstance& probe) {
  QLocalSocket socket;
  socket.connectToServer(probe.server_name());
  if (!socket.waitForConnected(500)) {
    return false;
  }
  socket.write("show\n");
  socket.waitForBytesWritten(1000);
  QByteArray answer;
  while (!answer.endsWith('\n') && socket.waitForReadyRead(2000)) {
    answer += socket.readAll();
  }
  return answer == "shown\n";
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(SingleInstanceTest, TheLauncherStartedTwiceRunsOnceAndAKilledOneKeepsNobodyOut) {
  TempDir home;
  QObject processes;
  const SingleInstance probe(home.path() / ".carrowind-launcher");

  QProcess* first = start_launcher(home, processes);
  ASSERT_TRUE(eventually([&] { return launcher_answers(probe); })) << first->readAllStandardError().toStdString();

  QProcess* second = start_launcher(home, processes);
  ASSERT_TRUE(second->waitForFinished(15000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(first->state(), QProcess::Running);

  // Killed, the first leaves its socket file behind; the lock is the system's to release.
  ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
  first->waitForFinished(10000);
  QProcess* third = start_launcher(home, processes);
  EXPECT_TRUE(eventually([&] { return launcher_answers(probe); }));
  EXPECT_EQ(third->state(), QProcess::Running);
  third->kill();
  third->waitForFinished(10000);
}

}  // namespace
}  // namespace carrowind::testing
