// One launcher per player. The first launcher a player starts holds a lock file in the player's
// settings folder and listens on a local socket; a later start asks it to show its window and ends.
// The system releases the lock when the holder ends, however it ends, so a crashed launcher never
// keeps the player out.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <optional>

#include "os/file_lock.hpp"

namespace carrowind {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    // This process is the player's launcher.
    first,
    // Another launcher of this player runs and was asked to come to the front.
    shown_other,
    // Another launcher holds the lock but did not answer within the wait.
    other_not_answering,
    // The lock could not be taken (a settings folder that cannot be written): this process runs
    // as the player's launcher without knowing whether another one does.
    unchecked,
  };

  // `settings_folder` is the player's own folder of launcher settings; it is created when missing.
  explicit SingleInstance(std::filesystem::path settings_folder);

  // Takes the lock, or asks its holder to show its window. A holder that is closing no longer
  // answers; its successor (a launcher update it started, say) waits up to `wait` for the lock.
  Claim claim(std::chrono::milliseconds wait = std::chrono::seconds(10));

  // Stops answering later starts, which then wait for this process to end. For a launcher that is
  // closing: a start in that moment must not be told that a launcher runs.
  void stop_listening();

  // The local socket's name as QLocalServer and QLocalSocket take it.
  const QString& server_name() const { return server_name_; }

 signals:
  // A later start of the launcher asked for this one's window.
  void show_requested();

 private:
  bool ask_running_launcher() const;
  void listen();
  void answer_waiting_starts();

  std::filesystem::path lock_path_;
  QString server_name_;
  std::optional<FileLock> lock_;
  QLocalServer server_;
};

// Brings `window` back from the task bar and in front of the player's other windows.
void show_in_front(QWidget& window);

}  // namespace carrowind
