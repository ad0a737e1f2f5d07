// The sample game: what a real build of Orvek does with the launcher's hand-off, made visible.
// It records what it received (launch_record) and shows who is signed in.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "os/system.hpp"
#include "launch_record.hpp"

// The record is written before the platform is looked at, so a run without a display leaves the
// same launch.json as a windowed one.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const carrowind::sample_game::Launch launch = carrowind::sample_game::record_launch(
      carrowind::current_executable_path().parent_path(), carrowind::program_arguments(argc, argv));
  // These refer into launch, which lives until main returns.
  const std::string& id_token = launch.id_token;
  const std::string& user_id = launch.session_user_id;
  const bool token_matches = launch.token_matches_session;
  // The platform name is known only once the QApplication above exists. On offscreen nobody could
  // close the window, so exec() would keep the process waiting.
  if (QGuiApplication::platformName() == "offscreen") {
    return 0;
  }

  QWidget window;
  window.setWindowTitle("Carrowind");
  // The layout belongs to window, and addWidget makes window the parent of each label, so they are
  // deleted with it and need no delete here.
  auto* layout = new QVBoxLayout(&window);
  auto* title = new QLabel("CARROWIND\nsample game");
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet("font-size: 28px; font-weight: 700; color: #69e7ff;");
  layout->addWidget(title);
  const QString who =
      user_id.empty() ? QString("No signed-in player found") : "Signed in as " + QString::fromStdString(user_id);
  auto* player = new QLabel(who);
  player->setAlignment(Qt::AlignCenter);
  player->setStyleSheet("font-size: 18px; color: #dfe7ef;");
  layout->addWidget(player);
  // Shows only the state of the token, not its text. The last case covers a different token as
  // well as an absent session.
  auto* token = new QLabel(id_token.empty() ? QString("No ID token was passed")
                           : token_matches  ? QString("ID token received; it matches the session file")
                                            : QString("ID token received"));
  token->setAlignment(Qt::AlignCenter);
  token->setStyleSheet("color: #aab4bf;");
  layout->addWidget(token);
  window.setStyleSheet("background-color: #10151c;");
  window.resize(520, 260);
  window.show();
  return QApplication::exec();
}
