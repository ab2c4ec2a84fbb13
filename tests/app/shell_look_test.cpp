// The program's look and memory: the palette that follows the desktop's
// light or dark choice, the settings file under XDG_CONFIG_HOME and
// --reset-settings, and the trace log's save dialog starting where the
// user saved last (it opened at the working folder, often "/").
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include "app/logger_form.h"
#include "app/settings.h"
#include "app/theme.h"
#include "controls/sr_led.h"
#include "platform/recent_folders.h"

namespace mpu::app {
namespace {

QPalette WithWindow(const QColor& window) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  return p;
}

TEST(Theme, TheDesktopsSchemeFromPortalGtkThemeOrPlatformPalette) {
  const QPalette lightPlatform = WithWindow(QColor(0xEF, 0xEF, 0xEF));
  const QPalette darkPlatform = WithWindow(QColor(0x30, 0x30, 0x30));
  struct Case {
    int portal;
    const char* gtk;
    const QPalette* platform;
    ColorScheme expected;
  };
  const Case cases[] = {
      {1, "", &lightPlatform, ColorScheme::Dark},         // the portal says dark
      {2, "Adwaita:dark", &darkPlatform, ColorScheme::Light},  // the portal wins over all else
      {0, "Adwaita:dark", &lightPlatform, ColorScheme::Dark},  // no preference: GTK_THEME
      {kPortalUnknown, "Adwaita:DARK", &lightPlatform, ColorScheme::Dark},
      {kPortalUnknown, "Adwaita", &lightPlatform, ColorScheme::Light},
      {kPortalUnknown, "", &darkPlatform, ColorScheme::Dark},  // else the platform's palette
      {kPortalUnknown, "", &lightPlatform, ColorScheme::Light},
      {7, "", &lightPlatform, ColorScheme::Light},  // an unknown value states nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(DesktopScheme(c.portal, c.gtk, *c.platform), c.expected) << c.portal << " " << c.gtk;
}

TEST(Theme, FollowsTheDesktopUntilTheViewMenuFixesAScheme) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  qputenv("GTK_THEME", "");
  TTheme theme(*app);
  std::vector<ColorScheme> changes;
  QObject::connect(&theme, &TTheme::SchemeChanged, [&](ColorScheme s) { changes.push_back(s); });
  ASSERT_TRUE(theme.FollowingDesktop());
  theme.SetPortalColorScheme(1);
  EXPECT_EQ(theme.Scheme(), ColorScheme::Dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), DarkPalette().color(QPalette::Window));
  theme.SetScheme(ColorScheme::Light);
  theme.SetPortalColorScheme(1);  // fixed: the desktop no longer decides
  EXPECT_EQ(theme.Scheme(), ColorScheme::Light);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), LightPalette().color(QPalette::Window));
  theme.FollowDesktop();
  EXPECT_EQ(theme.Scheme(), ColorScheme::Dark);
  theme.SetPortalColorScheme(2);
  EXPECT_EQ(changes, (std::vector<ColorScheme>{ColorScheme::Dark, ColorScheme::Light, ColorScheme::Dark,
                                               ColorScheme::Light}));
}

// Text and the rim of a lamp that is off stand out from the window in both
// palettes.
TEST(Theme, TextAndLampRimsContrastWithTheWindowInBothPalettes) {
  // Relative luminance and contrast ratio as readability guidelines count them.
  auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  auto luminance = [&](const QColor& c) {
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  auto contrast = [&](const QColor& a, const QColor& b) {
    const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
  };
  for (const QPalette& p : {LightPalette(), DarkPalette()}) {
    const QColor window = p.color(QPalette::Window);
    EXPECT_GE(contrast(p.color(QPalette::WindowText), window), 7.0);
    EXPECT_GE(contrast(p.color(QPalette::Text), p.color(QPalette::Base)), 7.0);
    EXPECT_GE(contrast(p.color(QPalette::ButtonText), p.color(QPalette::Button)), 4.5);
    EXPECT_GE(contrast(p.color(QPalette::Disabled, QPalette::WindowText), window), 3.0);
    // The rim is drawn with transparency over the window colour.
    const QColor rim = LedRimColor(p);
    const double a = rim.alphaF();
    const QColor over = QColor::fromRgbF(rim.redF() * a + window.redF() * (1 - a),
                                         rim.greenF() * a + window.greenF() * (1 - a),
                                         rim.blueF() * a + window.blueF() * (1 - a));
    EXPECT_GE(contrast(over, window), 2.0);
  }
}

// The test program runs with XDG_CONFIG_HOME in a temporary folder (never
// the user's).
TEST(Settings, KeptUnderXdgConfigHomeAndForgottenOnReset) {
  const QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
  ASSERT_TRUE(config.contains("mpu-test-config")) << config.toStdString();
  const QString file = config + "/aldrane-mpu-tool/aldrane-mpu-tool.conf";
  {
    auto settings = OpenSettings(false);
    EXPECT_EQ(settings->fileName(), file);
    settings->setValue("pages/current", 3);
    settings->setValue("folders/bin", "/tmp");
  }
  ASSERT_TRUE(QFile::exists(file));
  EXPECT_EQ(OpenSettings(false)->value("pages/current").toInt(), 3);
  {
    auto settings = OpenSettings(true);  // --reset-settings
    EXPECT_TRUE(settings->allKeys().isEmpty());
  }
  EXPECT_TRUE(OpenSettings(false)->allKeys().isEmpty());
}

TEST(TraceLog, SaveStartsInTheFolderLastUsedElseHomeAndReportsFailure) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("logs"));
  const QString logs = dir.filePath("logs");
  // The working folder is not where a save dialog starts.
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(dir.path());

  TLoggerForm log;
  log.LogMesg("12:00:00 | Connection to MPU established");
  platform::TRecentFolders folders;
  log.Folders = &folders;
  QStringList starts, names, errors;
  QString choose;
  log.ExecFileDialog = [&](QFileDialog& dialog) {
    starts << dialog.directory().absolutePath();
    names << QFileInfo(dialog.selectedFiles().value(0)).fileName();
    if (choose.isEmpty()) return false;
    dialog.selectFile(choose);
    return true;
  };
  log.ShowErrorBox = [&](const QString&, const QString& text) { errors << text; };

  choose = logs + "/session.txt";
  log.SaveClicked();
  EXPECT_EQ(starts.value(0), QDir::homePath());
  EXPECT_EQ(names.value(0), "Tracelog.txt");
  EXPECT_TRUE(QFile::exists(choose));
  choose.clear();
  log.SaveClicked();
  EXPECT_EQ(starts.value(1), logs);
  EXPECT_TRUE(errors.isEmpty());

  // A file that cannot be written: the error box says so.
  choose = dir.filePath("missing/x.txt");
  log.SaveClicked();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("The trace log could not be saved: ")) << errors[0].toStdString();
  QDir::setCurrent(cwd);
}

}  // namespace
}  // namespace mpu::app
