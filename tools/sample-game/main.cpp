// The sample game: what a real build of Orvek does with the launcher's hand-off, made visible.
// It takes --id-token, reads Orvek/Saved/Auth/session.json beside itself, records what it
// received in Orvek/Saved/Logs/launch.json (a digest of the token, never the token) and shows
// who is signed in.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <string>

#include "file_io.hpp"
#include "json_document.hpp"
#include "paths.hpp"
#include "sha256.hpp"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  std::vector<std::string> arguments(argv, argv + argc);
  std::string id_token;
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--id-token") {
      id_token = arguments[i + 1];
    }
  }

  const std::filesystem::path root = carrowind::path_from_utf8(QCoreApplication::applicationDirPath().toStdString());
  std::string user_id;
  bool token_matches = false;
  if (const auto text = carrowind::read_file(root / "Orvek" / "Saved" / "Auth" / "session.json")) {
    if (const auto session = carrowind::parse_json_document(*text); session && session->is_object()) {
      user_id = session->value("userId", "");
      token_matches = !id_token.empty() && session->value("token", "") == id_token;
    }
  }

  nlohmann::ordered_json record;
  record["argumentCount"] = arguments.size() - 1;
  record["firstArgument"] = arguments.size() > 1 ? arguments[1] : "";
  record["idTokenSha256"] = id_token.empty() ? "" : carrowind::sha256_hex(id_token);
  record["workingDirectory"] = carrowind::native_path_text(std::filesystem::current_path());
  record["sessionUserId"] = user_id;
  record["tokenMatchesSession"] = token_matches;
  try {
    carrowind::create_folders(root / "Orvek" / "Saved" / "Logs");
    carrowind::replace_file(root / "Orvek" / "Saved" / "Logs" / "launch.json",
                            carrowind::format_json_document(record, carrowind::native_line_break()));
  } catch (const std::exception&) {
    // The record is a convenience for tests; the game runs without it.
  }
  if (QGuiApplication::platformName() == "offscreen") {
    return 0;
  }

  QWidget window;
  window.setWindowTitle("Carrowind");
  auto* layout = new QVBoxLayout(&window);
  auto* title = new QLabel("CARROWIND\nsample game");
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet("font-size: 28px; font-weight: 700; color: #69e7ff;");
  layout->addWidget(title);
  const QString who = user_id.empty() ? QString("No signed-in player found")
                                      : "Signed in as " + QString::fromStdString(user_id);
  auto* player = new QLabel(who);
  player->setAlignment(Qt::AlignCenter);
  player->setStyleSheet("font-size: 18px; color: #dfe7ef;");
  layout->addWidget(player);
  auto* token = new QLabel(id_token.empty() ? QString("No ID token was passed")
                                            : token_matches ? QString("ID token received; it matches the session file")
                                                            : QString("ID token received"));
  token->setAlignment(Qt::AlignCenter);
  token->setStyleSheet("color: #aab4bf;");
  layout->addWidget(token);
  window.setStyleSheet("background-color: #10151c;");
  window.resize(520, 260);
  window.show();
  return QApplication::exec();
}
