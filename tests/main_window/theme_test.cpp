// The stylesheet's rules, the Play button's shadow and the fonts.
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>

#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"

namespace carrowind::testing {
namespace {

struct Rule {
  QString selectors;  // comma-separated, each with its state
  QStringList properties;
};

// Splits the stylesheet into its rules, with white space collapsed so only content counts.
std::vector<Rule> parse_rules(const QString& stylesheet) {
  std::vector<Rule> rules;
  const QRegularExpression rule_pattern(R"(([^{}]+)\{([^{}]*)\})");
  for (const auto& match : rule_pattern.globalMatch(stylesheet)) {
    Rule rule;
    rule.selectors = match.captured(1).simplified();
    for (const QString& property : match.captured(2).split(';', Qt::SkipEmptyParts)) {
      if (!property.simplified().isEmpty()) {
        rule.properties << property.simplified().replace(": ", ":").replace(" :", ":");
      }
    }
    rules.push_back(rule);
  }
  return rules;
}

// A rule for an object by its name reaches only an object of that name and class: a widget
// renamed, or of another class, silently loses its look. Every such selector of the stylesheet
// names one of the window's widgets, or of a message box it shows.
TEST(Stylesheet, EveryNamedSelectorReachesAWidget) {
  TempDir home;
  Config config = Config::load(home.path());
  MainWindow w(config, home.path());
  EXPECT_EQ(w.styleSheet(), probe(w).launcher_stylesheet());
  const std::vector<Rule> rules = parse_rules(probe(w).launcher_stylesheet());
  ASSERT_GT(rules.size(), 40U);
  QMessageBox box(&w);
  QList<QWidget*> widgets = w.findChildren<QWidget*>();
  widgets.append(&w);
  const QRegularExpression named(R"(([A-Za-z]+)#([A-Za-z0-9_]+))");
  int checked = 0;
  for (const Rule& rule : rules) {
    EXPECT_FALSE(rule.properties.isEmpty()) << rule.selectors.toStdString();
    for (const auto& match : named.globalMatch(rule.selectors)) {
      const QString type = match.captured(1);
      const QString name = match.captured(2);
      const bool found = std::any_of(widgets.begin(), widgets.end(), [&](const QWidget* widget) {
        return widget->objectName() == name && widget->inherits(type.toUtf8().constData());
      });
      EXPECT_TRUE(found) << match.captured(0).toStdString() << " in " << rule.selectors.toStdString();
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
}

using ThemeTest = WindowTest;

TEST_F(ThemeTest, PlayButtonCarriesItsShadow) {
  MainWindow& w = open_window();
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(find_widgets(w).play_btn->graphicsEffect());
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->parent(), find_widgets(w).play_btn);
  EXPECT_EQ(shadow->blurRadius(), 24);
  EXPECT_EQ(shadow->offset(), QPointF(0, 7));
  EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 150));
}

// The stylesheet names its fonts by the families the window registers: the titles and the big
// buttons in Michroma, the rest in Oxanium.
TEST_F(ThemeTest, WidgetsAreDrawnInTheLaunchersFonts) {
  MainWindow& w = open_window();
  const WindowWidgets widgets = find_widgets(w);
  const std::pair<QWidget*, QString> cases[] = {
      {widgets.play_btn, "Michroma"},   {widgets.update_btn, "Michroma"}, {widgets.patch_status, "Michroma"},
      {widgets.email_input, "Oxanium"}, {widgets.login_btn, "Oxanium"},
  };
  for (const auto& [widget, family] : cases) {
    widget->ensurePolished();
    EXPECT_EQ(widget->font().family(), family) << widget->objectName().toStdString();
  }
}

TEST_F(ThemeTest, RegistersTheFontFilesThatArePresent) {
  // Only Michroma is present, plus a file that is not a font: the rest falls back quietly.
  const std::filesystem::path fonts = resources_root.path() / "resources" / "fonts";
  std::filesystem::create_directories(fonts);
  std::filesystem::copy_file(std::filesystem::path(CARROWIND_PROJECT_FONTS_DIR) / "Michroma-Regular.ttf",
                             fonts / "Michroma-Regular.ttf");
  write_text(fonts / "Oxanium-Regular.ttf", "not a font");
  open_window();
  EXPECT_TRUE(QFontDatabase::families().contains("Michroma"));
  EXPECT_FALSE(QFontDatabase::families().contains("Oxanium"));
}

}  // namespace
}  // namespace carrowind::testing
