/*
 * Chooses and applies the application's light or dark palette under the Fusion style. TTheme reads
 * the platform's palette before it sets any palette of its own, then picks a scheme from three
 * sources in order: the desktop portal's value, GTK_THEME, and that saved palette's lightness. The
 * portal value arrives twice over: once from an asynchronous Read, and again from each
 * SettingChanged signal. Both paths go through SetPortalColorScheme, which only re-chooses while
 * the theme follows the desktop. SetScheme pins one scheme until FollowDesktop is called again.
 */
#include "app/theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStyleFactory>

#include <cstdlib>

namespace mpu::app {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// One scheme's colours, filled with designated initialisers in LightPalette and DarkPalette and
// mapped onto palette roles by Make.
struct Colors {
  QColor Window, WindowText, Base, AlternateBase, Text, Button, ButtonText, Highlight, HighlightedText, Link,
      ToolTipBase, ToolTipText, Disabled, DisabledButton, Light, Midlight, Mid, Dark, Shadow, Placeholder;
};

// Unqualified setColor sets a role in every colour group, so the Disabled overrides must come
// after it or they would be overwritten. BrightText is white and LinkVisited equals Link in both
// schemes.
QPalette Make(const Colors& c) {
  QPalette p;
  p.setColor(QPalette::Window, c.Window);
  p.setColor(QPalette::WindowText, c.WindowText);
  p.setColor(QPalette::Base, c.Base);
  p.setColor(QPalette::AlternateBase, c.AlternateBase);
  p.setColor(QPalette::ToolTipBase, c.ToolTipBase);
  p.setColor(QPalette::ToolTipText, c.ToolTipText);
  p.setColor(QPalette::Text, c.Text);
  p.setColor(QPalette::Button, c.Button);
  p.setColor(QPalette::ButtonText, c.ButtonText);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, c.Highlight);
  p.setColor(QPalette::HighlightedText, c.HighlightedText);
  p.setColor(QPalette::Link, c.Link);
  p.setColor(QPalette::LinkVisited, c.Link);
  p.setColor(QPalette::Light, c.Light);
  p.setColor(QPalette::Midlight, c.Midlight);
  p.setColor(QPalette::Mid, c.Mid);
  p.setColor(QPalette::Dark, c.Dark);
  p.setColor(QPalette::Shadow, c.Shadow);
  p.setColor(QPalette::PlaceholderText, c.Placeholder);
  // Disabled text, window text and button text share one colour.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, c.Disabled);
  p.setColor(QPalette::Disabled, QPalette::Button, c.DisabledButton);
  // A disabled input field takes the window colour, so it blends into its surroundings.
  p.setColor(QPalette::Disabled, QPalette::Base, c.Window);
  p.setColor(QPalette::Disabled, QPalette::Highlight, c.Mid);
  return p;
}

}  // namespace

QPalette LightPalette() {
  return Make({
      .Window = QColor(0xE4, 0xEE, 0xF8),
      .WindowText = QColor(0x10, 0x20, 0x34),
      .Base = QColor(0xFA, 0xFC, 0xFF),
      .AlternateBase = QColor(0xEC, 0xF3, 0xFB),
      .Text = QColor(0x10, 0x20, 0x34),
      .Button = QColor(0xD6, 0xE6, 0xF6),
      .ButtonText = QColor(0x10, 0x20, 0x34),
      .Highlight = QColor(0x3A, 0x7C, 0xC8),
      .HighlightedText = Qt::white,
      .Link = QColor(0x1F, 0x5F, 0xB0),
      .ToolTipBase = QColor(0xFF, 0xFF, 0xE8),
      .ToolTipText = QColor(0x10, 0x20, 0x34),
      .Disabled = QColor(0x6E, 0x7A, 0x88),
      .DisabledButton = QColor(0xDD, 0xE5, 0xEE),
      .Light = Qt::white,
      .Midlight = QColor(0xEE, 0xF4, 0xFA),
      .Mid = QColor(0xA8, 0xB8, 0xCA),
      .Dark = QColor(0x7E, 0x90, 0xA6),
      .Shadow = QColor(0x30, 0x3C, 0x4A),
      .Placeholder = QColor(0x6E, 0x7A, 0x88),
  });
}

QPalette DarkPalette() {
  return Make({
      .Window = QColor(0x26, 0x2B, 0x33),
      .WindowText = QColor(0xE4, 0xEA, 0xF2),
      .Base = QColor(0x1A, 0x1E, 0x24),
      .AlternateBase = QColor(0x22, 0x27, 0x2E),
      .Text = QColor(0xE4, 0xEA, 0xF2),
      .Button = QColor(0x34, 0x3B, 0x46),
      .ButtonText = QColor(0xE4, 0xEA, 0xF2),
      .Highlight = QColor(0x3A, 0x7C, 0xC8),
      .HighlightedText = Qt::white,
      .Link = QColor(0x8A, 0xBC, 0xF5),
      .ToolTipBase = QColor(0x3A, 0x41, 0x4C),
      .ToolTipText = QColor(0xE4, 0xEA, 0xF2),
      .Disabled = QColor(0x8A, 0x94, 0xA0),
      .DisabledButton = QColor(0x2C, 0x32, 0x3A),
      .Light = QColor(0x4E, 0x57, 0x64),
      .Midlight = QColor(0x40, 0x48, 0x54),
      .Mid = QColor(0x2C, 0x32, 0x3A),
      .Dark = QColor(0x16, 0x19, 0x1E),
      .Shadow = QColor(0x0A, 0x0B, 0x0D),
      .Placeholder = QColor(0x8A, 0x94, 0xA0),
  });
}

// Neither 0 (no preference) nor kPortalUnknown decides anything, so both fall through. For
// example, 0 with GTK_THEME "Adwaita:dark" gives Dark. -1 with no GTK theme gives Dark for a
// window lightness of 40 and Light for 200.
ColorScheme DesktopScheme(int portalColorScheme, const QString& gtkTheme, const QPalette& platformPalette) {
  if (portalColorScheme == 1) return ColorScheme::Dark;
  if (portalColorScheme == 2) return ColorScheme::Light;
  if (gtkTheme.endsWith(":dark", Qt::CaseInsensitive)) return ColorScheme::Dark;
  return platformPalette.color(QPalette::Window).lightness() < 128 ? ColorScheme::Dark : ColorScheme::Light;
}

// FPlatformPalette is copied in the initialiser, before FollowDesktop replaces the palette.
// Otherwise the lightness fallback would judge this class's own palette. The app is the QObject
// parent, so the theme ends with it.
TTheme::TTheme(QApplication& app) : QObject(&app), FApp(app), FPlatformPalette(QApplication::palette()) {
  app.setStyle(QStyleFactory::create("Fusion"));
  FollowDesktop();
  WatchPortal();
}

void TTheme::FollowDesktop() {
  FFollowDesktop = true;
  // GTK_THEME is read again on every call, not cached.
  Apply(DesktopScheme(FPortalColorScheme, QString::fromLocal8Bit(qgetenv("GTK_THEME")), FPlatformPalette));
}

void TTheme::SetScheme(ColorScheme scheme) {
  FFollowDesktop = false;
  Apply(scheme);
}

// The value is stored even while a scheme is pinned, so a later FollowDesktop uses the latest one.
void TTheme::SetPortalColorScheme(int value) {
  FPortalColorScheme = value;
  if (FFollowDesktop) FollowDesktop();
}

void TTheme::Apply(ColorScheme scheme) {
  // FApplied makes the first call apply even though FScheme already defaults to Light. Later
  // repeats neither reset the palette nor emit SchemeChanged again.
  if (FApplied && scheme == FScheme) return;
  FApplied = true;
  FScheme = scheme;
  FApp.setPalette(PaletteOf(scheme));
  emit SchemeChanged(scheme);
}

void TTheme::WatchPortal() {
  // The session bus is absent under Xvfb and in tests: then the desktop's
  // scheme comes from GTK_THEME and the platform palette alone. The
  // question is asked without waiting; the answer and later changes
  // arrive as messages.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kPortalService, kPortalPath, kPortalSettings, "SettingChanged", this,
              SLOT(PortalSettingChanged(QDBusMessage)));
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, "Read");
  read << QString(kAppearance) << QString(kColorSchemeKey);
  // If no reply comes within 2000 ms, the call finishes with an error reply. The watcher is
  // parented to this object and removed with deleteLater once it finishes.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    // An error, a time-out or an empty reply leaves the portal value unknown.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    // Read answers a variant holding the variant of the value.
    QVariant value = reply.arguments().first();
    // The loop peels off QDBusVariant layers however deep they are nested.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
      value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // A non-numeric value fails toUInt, and any number above 2 is ignored.
    if (ok && scheme <= 2) SetPortalColorScheme(static_cast<int>(scheme));
  });
}

void TTheme::PortalSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  // SettingChanged carries namespace, key and value. Every other setting is ignored.
  if (args.size() < 3 || args[0].toString() != kAppearance || args[1].toString() != kColorSchemeKey) return;
  QVariant value = args[2];
  while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (ok && scheme <= 2) SetPortalColorScheme(static_cast<int>(scheme));
}

}  // namespace mpu::app
