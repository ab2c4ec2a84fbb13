/*
 * Builds the metering page as a meter bridge of stereo panels, and drives its bars from metering
 * blocks, test levels and the Reset button. The constructor turns each of the two panel tables
 * into a labelled group. Each panel is a grid with two level bars and one scale, and each bar is
 * stored in FBars at the block byte its table entry names, so ShowMeteringBlock, TestMeters,
 * ResetMeters and Bar all address bars by byte. Level writes set level and peak together. Reset
 * disables the bars while it is held and re-enables them on release; hideEvent releases a held
 * Reset so that hiding the page cannot keep the bars disabled. TMeterPanel and TMeterBridge only
 * paint backgrounds.
 */
#include "pages/metering/metering_page.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/level_scale.h"
#include "controls/sr_colors.h"
#include "controls/sr_level_bar.h"
#include "pages/kit/meter_scale.h"

namespace mpu::pages {
namespace {

// ----- block byte -> bar -----

const char* const kBarNames[TMeteringPage::kBarCount] = {
    "meteringPGM1Left", "meteringPGM1Right", "meteringPGM2Left", "meteringPGM2Right",
    "meteringRecLeft",  "meteringRECRight",  "meteringAUXLeft",  "meteringAUXRight",
    "meteringCFA",      "meteringCFB",       "meteringCF1Left",  "meteringCF1Right",
    "meteringCF2Left",  "meteringCF2Right",  "meteringCF3Left",  "meteringCF3Right",
    "meteringCF4Left",  "meteringCF4Right",  "meteringCF5Left",  "meteringCF5Right",
    "meteringCF6Left",  "meteringCF6Right",  "meteringPFLeft",   "meteringPFRight",
};

// Test levels per block byte, dB.
constexpr double kTestLevels[TMeteringPage::kBarCount] = {
    20,  20,   // PGM1
    16,  16,   // PGM2
    12,  12,   // REC
    8,   8,    // AUX
    -24, -24,  // CFA, CFB
    0,   0,    // CF1
    -4,  -4,   // CF2
    -8,  -8,   // CF3
    -12, -12,  // CF4
    -16, -16,  // CF5
    -20, -20,  // CF6
    4,   4,    // PREFADE
};

// One stereo panel of the bridge.
struct PanelSpec {
  const char* Caption;  // bus caption
  const char* Name;     // object-name suffix
  // The block byte (0..23) that feeds the left bar; it is also that bar's index into FBars and
  // kBarNames.
  int LeftByte;
  int RightByte;
  // Captions under the left and right bars; the CFA/B panel uses A and B instead of L and R.
  const char* LeftText;
  const char* RightText;
};

// Left to right. The order follows the Test levels, so Test draws a falling
// staircase across the bridge.
constexpr PanelSpec kMixBusPanels[] = {
    {"PGM1", "PGM1", 0, 1, "L", "R"},    {"PGM2", "PGM2", 2, 3, "L", "R"},
    {"REC", "REC", 4, 5, "L", "R"},      {"AUX", "AUX", 6, 7, "L", "R"},
    {"PREFADE", "PF", 22, 23, "L", "R"},
};
// Together with kMixBusPanels, this table names every byte 0..23 exactly once, which fills every
// entry of FBars that ShowMeteringBlock, TestMeters and ResetMeters dereference.
constexpr PanelSpec kConferencePanels[] = {
    {"CF1", "CF1", 10, 11, "L", "R"},  {"CF2", "CF2", 12, 13, "L", "R"},
    {"CF3", "CF3", 14, 15, "L", "R"},  {"CF4", "CF4", 16, 17, "L", "R"},
    {"CF5", "CF5", 18, 19, "L", "R"},  {"CF6", "CF6", 20, 21, "L", "R"},
    {"CFA/B", "CFAB", 8, 9, "A", "B"},
};

// ----- looks -----

const QColor kBridgeColor(0x15, 0x18, 0x1B);
// Panel gradient from top to bottom, then the panel rim, then the plate drawn behind each caption;
// the three text colours serve captions, legends and group headings.
const QColor kPanelTop(0x2C, 0x31, 0x37);
const QColor kPanelBottom(0x1E, 0x22, 0x26);
const QColor kPanelRim(0x41, 0x48, 0x50);
const QColor kPlateColor(0x0C, 0x0E, 0x10);
const QColor kCaptionText(0xEE, 0xF2, 0xF6);
const QColor kLegendText(0xB4, 0xBD, 0xC7);
const QColor kGroupText(0x8C, 0x97, 0xA3);

constexpr int kBarMinWidth = 14;  // LED width 10 plus the case
// Caps each bar's width and, through the constructor's width sum, the width of its panel.
constexpr int kBarMaxWidth = 32;

// Every bar gets the same scale and looks, so the TMeterScale built from a panel's left bar also
// fits its right bar.
void ConfigureBar(TSRLevelBar& bar) {
  // Max first: with the default ranges the scale stays valid at every step.
  bar.SetMax(20);
  bar.SetHighRange(20);
  bar.SetMidRange(30);
  bar.SetLoRange(20);
  bar.SetHighStep(0.5);
  bar.SetMidStep(1.0);
  bar.SetLowStep(1.0);
  bar.SetLowColors({QColor(0, 255, 0), ColorFromBgr(0x002000), 50});
  bar.SetMidColors({QColor(255, 255, 0), ColorFromBgr(0x002020), 8});
  bar.SetHighColors({QColor(255, 0, 0), ColorFromBgr(0x000020), 6});
  bar.SetLedHeight(3);
  bar.SetLedWidth(10);
  bar.SetPeakhold(true);
  // A 1000 ms hold, which is the "peak hold 1 s" quoted in the page legend.
  bar.SetHoldTime(1000);
  // Bars take spare space in both directions but stay between 14 and 32 pixels wide.
  bar.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  bar.setMinimumWidth(kBarMinWidth);
  bar.setMaximumWidth(kBarMaxWidth);
}

// Creates a centred label in the given colour and weight. The font's point size is multiplied by
// scale, e.g. 10 pt at 0.85 gives 8.5 pt; it is left as it is when the font is set in pixels and
// pointSizeF reports -1.
QLabel* MakeLabel(const QString& text, QWidget* parent, const QColor& color, double scale,
                  bool bold) {
  auto* label = new QLabel(text, parent);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  QFont f = label->font();
  f.setBold(bold);
  if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * scale);
  label->setFont(f);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// A stereo panel: bus caption on a plate, "dBu" over the scale, the two
// bars with the scale between them, the channel captions under the bars.
class TMeterPanel : public QWidget {
 public:
  explicit TMeterPanel(QWidget* parent) : QWidget(parent) {}
  // The caption whose geometry paintEvent frames with a dark plate; it must be a child laid out in
  // this panel so that its geometry is in panel coordinates.
  void SetCaptionLabel(QLabel* label) { FCaption = label; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel keeps the antialiased one-pixel rim inside the widget instead of
    // clipping half of it.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, kPanelTop);
    fill.setColorAt(1, kPanelBottom);
    painter.setPen(kPanelRim);
    painter.setBrush(fill);
    painter.drawRoundedRect(r, 5, 5);
    if (FCaption) {
      // The plate reaches one pixel past the caption on every side; the caption's own 3-pixel top
      // and bottom margins give its text room inside the plate.
      const QRectF plate = QRectF(FCaption->geometry()).adjusted(-1, -1, 1, 1);
      painter.setPen(QColor(0x05, 0x06, 0x07));
      painter.setBrush(kPlateColor);
      painter.drawRoundedRect(plate, 3, 3);
    }
  }

 private:
  // Null until SetCaptionLabel is called; paintEvent then draws only the panel body.
  QLabel* FCaption = nullptr;
};

// The dark ground of the bridge.
class TMeterBridge : public QWidget {
 public:
  explicit TMeterBridge(QWidget* parent) : QWidget(parent) {}

 protected:
  // Draws the bridge body with the same half-pixel inset as the panels, but with a larger corner
  // radius.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x08, 0x09, 0x0A));
    painter.setBrush(kBridgeColor);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  }
};

}  // namespace

TMeteringPage::TMeteringPage(TPageHost& host, QWidget* parent)
    : TMainPage(host, "tabMetering", parent) {
  auto* bridge = new TMeterBridge(this);
  bridge->setObjectName("pnlMeterBridge");
  auto* bridgeRow = new QHBoxLayout(bridge);
  bridgeRow->setContentsMargins(10, 8, 10, 10);
  bridgeRow->setSpacing(18);

  // Adds one titled group: a heading over a row of panels built from the given specs. The group's
  // stretch factor is its panel count (5 for the mix buses against 7 for conference), so each
  // panel gets about the same share of width.
  auto addGroup = [&](const char* title, std::span<const PanelSpec> panels) {
    auto* group = new QVBoxLayout;
    group->setSpacing(5);
    QLabel* heading = MakeLabel(title, bridge, kGroupText, 0.85, true);
    QFont f = heading->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    heading->setFont(f);
    group->addWidget(heading);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    for (const PanelSpec& spec : panels) {
      auto* panel = new TMeterPanel(bridge);
      // Names follow the spec's Name field, e.g. pnlMeteringPF and lblMeteringPF for the PREFADE
      // panel.
      panel->setObjectName(QStringLiteral("pnlMetering%1").arg(spec.Name));
      auto* grid = new QGridLayout(panel);
      grid->setContentsMargins(6, 6, 6, 5);
      grid->setHorizontalSpacing(2);
      grid->setVerticalSpacing(3);

      QLabel* caption = MakeLabel(spec.Caption, panel, kCaptionText, 0.95, true);
      caption->setObjectName(QStringLiteral("lblMetering%1").arg(spec.Name));
      caption->setContentsMargins(0, 3, 0, 3);
      panel->SetCaptionLabel(caption);
      // Row 0 holds the caption across all three columns, row 1 "dBu" over the scale, row 2 the
      // bars and scale, and row 3 the channel captions under the bars.
      grid->addWidget(caption, 0, 0, 1, 3);

      auto* left = new TSRLevelBar(panel);
      auto* right = new TSRLevelBar(panel);
      for (auto [bar, byte] : {std::pair{left, spec.LeftByte}, std::pair{right, spec.RightByte}}) {
        bar->setObjectName(kBarNames[byte]);
        ConfigureBar(*bar);
        // Bars are stored by block byte, not by creation order; e.g. the PREFADE panel's bars go
        // to 22 and 23 although that panel is built fifth.
        FBars[static_cast<std::size_t>(byte)] = bar;
      }
      grid->addWidget(MakeLabel("dBu", panel, kLegendText, 0.8, false), 1, 1);
      // The scale takes its layout from the left bar only; ConfigureBar keeps the right bar
      // identical to it.
      auto* scale = new TMeterScale(*left, panel);
      grid->addWidget(left, 2, 0);
      grid->addWidget(scale, 2, 1);
      grid->addWidget(right, 2, 2);
      grid->addWidget(MakeLabel(spec.LeftText, panel, kLegendText, 0.9, true), 3, 0);
      grid->addWidget(MakeLabel(spec.RightText, panel, kLegendText, 0.9, true), 3, 2);
      // Only the bar row grows vertically, so extra height goes to the meters.
      grid->setRowStretch(2, 1);
      // The bars widen with the window up to kBarMaxWidth; the panel stops
      // growing with them and the bridge centres what it cannot fill.
      const QMargins m = grid->contentsMargins();
      // Worked out: 2*32 for the bars, plus the scale's width, plus 2*2 spacing, plus 6+6 margins,
      // i.e. 80 pixels plus the scale's size hint.
      panel->setMaximumWidth(2 * kBarMaxWidth + scale->sizeHint().width() +
                             2 * grid->horizontalSpacing() + m.left() + m.right());
      row->addWidget(panel, 1);
    }
    group->addLayout(row, 1);
    bridgeRow->addLayout(group, static_cast<int>(panels.size()));
  };
  bridgeRow->addStretch(0);
  addGroup("MIX BUSES", kMixBusPanels);
  addGroup("CONFERENCE", kConferencePanels);
  bridgeRow->addStretch(0);

  btnTestMeters = new QPushButton("Test", this);
  btnTestMeters->setObjectName("btnTestMeters");
  btnTestMeters->setToolTip("Light fixed levels on every meter");
  btnTestMeters->setMinimumWidth(96);
  btnMetersReset = new QPushButton("Reset", this);
  btnMetersReset->setObjectName("btnMetersReset");
  btnMetersReset->setToolTip("Blank the meters while held (mouse button or space bar)");
  btnMetersReset->setMinimumWidth(96);
  auto* legend =
      new QLabel("Levels in dBu, -50 to +20; peak hold 1 s. Hold Reset to blank the meters.", this);
  legend->setObjectName("lblMeteringLegend");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(legend);
  buttons->addStretch(1);
  buttons->addWidget(btnTestMeters);
  buttons->addWidget(btnMetersReset);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  // The bridge takes all extra height; the button row keeps its natural height.
  layout->addWidget(bridge, 1);
  layout->addLayout(buttons);

  connect(btnTestMeters, &QPushButton::clicked, this, [this] { TestMeters(); });
  // QPushButton reports both the mouse button and the space bar (while it
  // has the focus) as pressed / released; auto-repeated space presses are
  // not reported, and losing the focus releases it.
  connect(btnMetersReset, &QPushButton::pressed, this, [this] { ResetMeters(true); });
  connect(btnMetersReset, &QPushButton::released, this, [this] { ResetMeters(false); });
}

// Only bytes 0..23 of the 256-byte block are read. Each signed byte counts half-decibel steps,
// e.g. -60 gives -30.0 and 40 gives 20.0, so values range from -64.0 to 63.5. The same value goes
// to level and to peak.
void TMeteringPage::ShowMeteringBlock(std::span<const std::int8_t, 256> Data) {
  for (int i = 0; i < kBarCount; ++i) {
    const double level = Data[static_cast<std::size_t>(i)] / 2.0;
    TSRLevelBar* bar = FBars[static_cast<std::size_t>(i)];
    bar->SetLevel(level);
    bar->SetPeak(level);
  }
}

// Writes kTestLevels by byte as both level and peak, e.g. 20 on both PGM1 bars and -24 on CFA and
// CFB.
void TMeteringPage::TestMeters() {
  for (int i = 0; i < kBarCount; ++i) {
    TSRLevelBar* bar = FBars[static_cast<std::size_t>(i)];
    bar->SetLevel(kTestLevels[i]);
    bar->SetPeak(kTestLevels[i]);
  }
}

// A press disables each bar and writes kResetLevel. A release only re-enables the bars, so they
// stay dark until the next block or Test writes a level.
void TMeteringPage::ResetMeters(bool held) {
  for (TSRLevelBar* bar : FBars) {
    if (held) {
      bar->setEnabled(false);  // stops the timers, clears level and peak
      bar->SetLevel(kResetLevel);
    } else {
      bar->setEnabled(true);
    }
  }
}

void TMeteringPage::hideEvent(QHideEvent* event) {
  // setDown(false) clears the button without emitting released, so the release handler's work is
  // done here directly.
  if (btnMetersReset->isDown()) {
    btnMetersReset->setDown(false);
    ResetMeters(false);
  }
  TMainPage::hideEvent(event);
}

// Returns null outside 0..23; inside that range, the constructor has filled every entry.
TSRLevelBar* TMeteringPage::Bar(int byteIndex) const {
  if (byteIndex < 0 || byteIndex >= kBarCount) return nullptr;
  return FBars[static_cast<std::size_t>(byteIndex)];
}

// Returns an empty string outside 0..23, and otherwise the object name the constructor gave that
// bar.
const char* TMeteringPage::BarName(int byteIndex) {
  if (byteIndex < 0 || byteIndex >= kBarCount) return "";
  return kBarNames[byteIndex];
}

}  // namespace mpu::pages
