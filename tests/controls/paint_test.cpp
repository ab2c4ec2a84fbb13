// Drawing: every control paints at any size, and what the meter and the
// LED show follows their state.
#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "controls/sr_controls.h"

namespace mpu {
namespace {

// Each factory sets a state beyond the default (peak hold, a checked button, icon-only mode, a
// caption, a unit text) so that state's drawing code also runs. Every control is then grabbed at
// each size below.
TEST(Paint, EveryControlPaintsAtAnySize) {
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> controls = {
      {"level bar",
       [] {
         auto bar = std::make_unique<TSRLevelBar>();
         bar->SetPeakhold(true);
         bar->SetLevel(-3.0);
         bar->SetPeak(0.0);
         return bar;
       }},
      {"horizontal level bar",
       [] {
         auto bar = std::make_unique<TSRLevelBar>();
         bar->SetOrientation(Qt::Horizontal);
         bar->SetLevel(0.0);
         return bar;
       }},
      {"fader",
       [] {
         auto fader = std::make_unique<TSRFader>();
         fader->SetPosition(-10.0f);
         return fader;
       }},
      {"speed button",
       [] {
         auto button = std::make_unique<TSRSpeedButton>(QStringLiteral("ON-AIR LIVE LOG"));
         button->SetChecked(true);
         return button;
       }},
      {"icon button",
       [] {
         auto button = std::make_unique<TSRSpeedButton>();
         button->SetDisplayMode(sdmIconOnly);
         return button;
       }},
      {"led",
       [] {
         auto led = std::make_unique<TSRLED>();
         led->SetCaption(QStringLiteral("NOT INSTALLED"));
         led->SetChecked(true);
         return led;
       }},
      {"value display",
       [] {
         auto display = std::make_unique<TSRValueDisplay>();
         display->SetUnitText(QStringLiteral("dB"));
         display->SetValue(-4.5f);
         return display;
       }},
      {"panel",
       [] {
         auto panel = std::make_unique<TSRPanel>();
         panel->SetCaption(QStringLiteral("Panel"));
         return panel;
       }},
      {"bevel", [] { return std::make_unique<TSRBevel>(); }},
  };
  // Zero, one pixel, very thin strips in both directions and a small square: sizes at which any
  // area derived from margins or bevels can shrink to nothing.
  const QSize sizes[] = {{0, 0}, {1, 1}, {2, 300}, {300, 2}, {5, 5}, {12, 400}, {400, 12}, {60, 60}};
  for (const auto& [name, make] : controls) {
    const std::unique_ptr<QWidget> control = make();
    // A non-empty hint gives layouts a usable size even though painting must cope with any size.
    EXPECT_FALSE(control->sizeHint().isEmpty()) << name;
    for (const QSize& size : sizes) {
      control->resize(size);
      const QPixmap picture = control->grab();
      // expandedTo(0,0) only clamps negative extents, so for these sizes the grab must come back
      // exactly at the size the control was resized to.
      EXPECT_EQ(picture.size(), size.expandedTo(QSize(0, 0))) << name;
    }
  }
}

// Manhattan distance over red, green and blue, ignoring alpha; for example (255,0,0) against
// (200,10,0) gives 55 + 10 + 0 = 65.
int Distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Renders the bar at its size hint with the level at -20 and the peak at -1, in both orientations.
// Each LED's centre pixel is then judged lit or dark by which palette colour it is nearer to.
TEST(Paint, MeterShowsLitLevelThePeakAndDarkSegments) {
  for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
    TSRLevelBar bar;
    bar.SetOrientation(orientation);
    // At the size hint every LED gets a non-empty rectangle inside the widget, which the asserts
    // below rely on before sampling pixels.
    bar.resize(bar.sizeHint());
    bar.SetPeakhold(true);
    bar.SetLevel(-20.0);
    bar.SetPeak(-1.0);
    const QImage image = bar.grab().toImage();
    for (int i = 0; i < bar.LedCount(); ++i) {
      const QRect led = bar.LedRect(i);
      ASSERT_FALSE(led.isEmpty()) << i;
      ASSERT_TRUE(bar.rect().contains(led)) << i;
      // The LEDs carry a soft highlight: compare with the nearer colour.
      const QColor shown = image.pixelColor(led.center());
      const TSRLevelPalette& palette = bar.PaletteOf(i);
      // Lit means at or below the level's LED, or exactly the held peak's LED. The LEDs between
      // the level and the peak stay dark.
      const bool lit = i <= bar.LevelLedIdx() || i == bar.PeakLedIdx();
      // The test passes when the pixel is nearer High exactly for the lit LEDs, and nearer Low for
      // the dark ones.
      EXPECT_EQ(Distance(shown, palette.High) < Distance(shown, palette.Low), lit) << orientation << " LED " << i;
    }
    // Lowest LED at the bottom (vertical) or at the left (horizontal).
    if (orientation == Qt::Vertical) {
      // A larger top coordinate is lower on screen, so LED 0 sits below LED 1.
      EXPECT_GT(bar.LedRect(0).top(), bar.LedRect(1).top());
    } else {
      EXPECT_LT(bar.LedRect(0).left(), bar.LedRect(1).left());
    }
  }
}

// Records the areas a widget repaints.
class TRepaints : public QObject {
 public:
  // The union of all paint regions seen since the test last reset it.
  QRegion Region;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) Region += static_cast<QPaintEvent*>(event)->region();
    // Returning false lets the paint event reach the widget; the filter only watches.
    return false;
  }
};

// The bar repaints only the LEDs that changed, and what it repaints keeps
// the whole picture right: a screen that takes only the repainted areas
// shows what a full repaint shows, step after step.
TEST(Paint, MeterRepaintsOnlyTheLedsThatChanged) {
  for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
    SCOPED_TRACE(orientation);
    TSRLevelBar bar;
    bar.SetOrientation(orientation);
    bar.resize(bar.sizeHint());
    bar.SetPeakhold(true);
    bar.SetHoldTime(0);
    // Showing the widget and waiting for it to be exposed makes update() requests turn into real
    // paint events. The initial paint is drained before the filter is installed, so it is not
    // counted as a step's repaint.
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QCoreApplication::processEvents();
    // The simulated screen starts as a full picture; each step patches in only the areas that were
    // repainted.
    QImage screen = bar.grab().toImage();
    TRepaints repaints;
    bar.installEventFilter(&repaints);

    // What each LED shows: 0 dark, 1 lit, 2 the held peak.
    auto shown = [&] {
      std::vector<int> state(static_cast<std::size_t>(bar.LedCount()), 0);
      for (int i = 0; i < bar.LedCount(); ++i)
        state[static_cast<std::size_t>(i)] = i <= bar.LevelLedIdx() ? 1 : i == bar.PeakLedIdx() ? 2 : 0;
      return state;
    };
    // The level at LED i's threshold, so a step can place the level or the peak against one
    // specific LED.
    auto threshold = [&](int i) { return bar.Leds()[static_cast<std::size_t>(i)].Threshold; };
    // The steps run in order, and each one starts from the state the previous one left.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"level up", [&] { bar.SetLevel(threshold(10)); }},
        {"level up one more LED", [&] { bar.SetLevel(threshold(11)); }},
        {"peak above the level", [&] { bar.SetPeak(threshold(30)); }},
        {"peak higher", [&] { bar.SetPeak(threshold(31)); }},
        {"fall-back step", [&] { bar.DecayTick(); }},
        {"level over the peak", [&] { bar.SetLevel(threshold(40)); }},
        {"several fall-back steps",
         [&] {
           for (int i = 0; i < 6; ++i) bar.DecayTick();
         }},
        {"nothing changes", [&] { bar.SetLevel(threshold(0)); }},
    };
    for (const auto& [what, change] : steps) {
      SCOPED_TRACE(what);
      const std::vector<int> before = shown();
      // Cleared before each change so the region holds only this step's repaints.
      repaints.Region = QRegion();
      change();
      // Delivers the pending update requests as paint events, which the filter records.
      QCoreApplication::processEvents();
      const std::vector<int> after = shown();
      // QRect's |= keeps a bounding rectangle, so LEDs lying between two changed ones also count
      // as allowed.
      QRect changed;  // the LEDs whose look changed
      for (int i = 0; i < bar.LedCount(); ++i)
        if (before[static_cast<std::size_t>(i)] != after[static_cast<std::size_t>(i)]) changed |= bar.LedRect(i);
      const QRect repainted = repaints.Region.boundingRect();
      // A repaint may cover only changed LEDs; no repaint at all is accepted when nothing changed.
      EXPECT_TRUE(changed.contains(repainted) || repainted.isEmpty())
          << "repainted " << repainted.x() << "," << repainted.y() << " " << repainted.width() << "x"
          << repainted.height() << ", changed " << changed.x() << "," << changed.y() << " " << changed.width() << "x"
          << changed.height();
      // The screen takes the repainted areas only.
      if (!repaints.Region.isEmpty()) {
        const QImage fresh = bar.grab().toImage();
        // Clipping to the repainted region copies the fresh picture only where a repaint happened;
        // everywhere else the screen keeps its old pixels.
        QPainter painter(&screen);
        painter.setClipRegion(repaints.Region);
        painter.drawImage(0, 0, fresh);
      }
      // A changed LED left out of the repaint region keeps its old pixels on the screen, so the
      // two images differ.
      EXPECT_TRUE(screen == bar.grab().toImage()) << "a changed LED was not repainted";
    }
  }
}

// Uses a pure green LED and reads only the green channel at the lamp's centre: it must be below 90
// while unchecked and above 200 once checked.
TEST(Paint, LitLedIsBrightUnlitLedIsDark) {
  TSRLED led;
  led.resize(24, 24);
  led.SetLedColor(QColor(0, 255, 0));
  const QPoint centre = led.LampRect().center();
  const int dark = led.grab().toImage().pixelColor(centre).green();
  led.SetChecked(true);
  const int lit = led.grab().toImage().pixelColor(centre).green();
  EXPECT_GT(lit, 200);
  EXPECT_LT(dark, 90);
}

}  // namespace
}  // namespace mpu
