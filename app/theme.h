// The program's look: the Fusion style with a light blue palette, or its
// dark counterpart. By default it follows the desktop's choice of a light
// or dark look (the desktop portal's colour scheme, live; else a dark GTK
// theme; else the palette the platform gives); the View menu can fix
// either.
#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

class QApplication;
class QDBusMessage;

namespace mpu::app {

enum class ColorScheme { Light, Dark };

QPalette LightPalette();
QPalette DarkPalette();
inline QPalette PaletteOf(ColorScheme scheme) {
  return scheme == ColorScheme::Dark ? DarkPalette() : LightPalette();
}

// The desktop portal's "color-scheme" setting: 0 no preference, 1 dark,
// 2 light; kPortalUnknown when there is no portal (or no answer yet).
constexpr int kPortalUnknown = -1;

// What the desktop prefers: the portal's setting when it states one, else
// a GTK_THEME of the form "Name:dark", else the lightness of the window
// colour of the palette the platform gave the program.
ColorScheme DesktopScheme(int portalColorScheme, const QString& gtkTheme, const QPalette& platformPalette);

class TTheme : public QObject {
  Q_OBJECT

 public:
  // Applies the Fusion style and the desktop's scheme; the palette the
  // platform gave the application is read first.
  explicit TTheme(QApplication& app);

  // Follows the desktop's scheme from now on (the default).
  void FollowDesktop();
  // Shows `scheme` whatever the desktop prefers.
  void SetScheme(ColorScheme scheme);
  ColorScheme Scheme() const { return FScheme; }
  bool FollowingDesktop() const { return FFollowDesktop; }

  // The portal's setting as it was read or changed (tests call it too).
  void SetPortalColorScheme(int value);

 signals:
  void SchemeChanged(mpu::app::ColorScheme scheme);

 private:
  void Apply(ColorScheme scheme);
  void WatchPortal();

 private slots:
  void PortalSettingChanged(const QDBusMessage& message);

 private:

  QApplication& FApp;
  QPalette FPlatformPalette;
  int FPortalColorScheme = kPortalUnknown;
  bool FFollowDesktop = true;
  ColorScheme FScheme = ColorScheme::Light;
  bool FApplied = false;
};

}  // namespace mpu::app
