#include "main_window/single_instance.hpp"

#include <QLocalSocket>
#include <cstdio>
#include <thread>

#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "os/process.hpp"
#include "os/system.hpp"

namespace carrowind {
namespace {

constexpr char SHOW_REQUEST[] = "show\n";
constexpr char SHOW_ANSWER[] = "shown\n";
constexpr int ANSWER_WAIT_MS = 2000;
// Room for a socket's path on every Unix (Linux allows 107 bytes, macOS 103).
constexpr std::size_t MAX_SOCKET_PATH = 100;

// The settings folder is the player's own, so a socket there is too. A path too long for a socket,
// and Windows, whose pipes are names rather than files, get a name made from the folder (the pipe's
// access list then admits this user alone).
QString server_name_for(const std::filesystem::path& settings_folder) {
  const std::filesystem::path socket = settings_folder / "launcher.socket";
  if (current_platform() != Platform::windows && socket.u8string().size() <= MAX_SOCKET_PATH) {
    return QString::fromStdU16String(socket.u16string());
  }
  const std::u8string folder = settings_folder.u8string();
  return QString::fromStdString(
      "carrowind-launcher-" + sha256_hex({reinterpret_cast<const char*>(folder.data()), folder.size()}).substr(0, 16));
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path settings_folder)
    : lock_path_(settings_folder / "launcher.lock"), server_name_(server_name_for(settings_folder)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::answer_waiting_starts);
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    try {
      create_folders(lock_path_.parent_path());
      if (std::optional<FileLock> taken = FileLock::try_lock(lock_path_)) {
        lock_.emplace(std::move(*taken));
        listen();
        return Claim::first;
      }
    } catch (const std::exception& error) {
      // Better a second launcher than none: the update lock still keeps two of them from writing
      // one install folder.
      std::fprintf(stderr, "Could not check for another launcher: %s\n", error.what());
      return Claim::unchecked;
    }
    if (ask_running_launcher()) {
      return Claim::shown_other;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Claim::other_not_answering;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void SingleInstance::stop_listening() { server_.close(); }

bool SingleInstance::ask_running_launcher() const {
  QLocalSocket socket;
  socket.connectToServer(server_name_);
  if (!socket.waitForConnected(ANSWER_WAIT_MS)) {
    return false;
  }
  // Windows lets a process bring its window to the front only when the one in front allows it.
  allow_other_process_in_front();
  socket.write(SHOW_REQUEST);
  if (!socket.waitForBytesWritten(ANSWER_WAIT_MS)) {
    return false;
  }
  QByteArray answer;
  while (!answer.endsWith('\n') && socket.waitForReadyRead(ANSWER_WAIT_MS)) {
    answer += socket.readAll();
  }
  return answer == SHOW_ANSWER;
}

void SingleInstance::listen() {
  // A socket file left by a launcher that was killed stays behind; the lock says it is stale.
  QLocalServer::removeServer(server_name_);
  if (!server_.listen(server_name_)) {
    std::fprintf(stderr, "Later starts of the launcher cannot reach this one: %s\n",
                 server_.errorString().toStdString().c_str());
  }
}

void SingleInstance::answer_waiting_starts() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        return;
      }
      if (socket->readLine() == SHOW_REQUEST) {
        socket->write(SHOW_ANSWER);
        emit show_requested();
      }
      socket->disconnectFromServer();
    });
  }
}

void show_in_front(QWidget& window) {
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace carrowind
