/*
 * Builds the System page's health panel and writes the unit's health reports into it. The
 * constructor builds four tabs through the Build functions, which store each control both in a
 * named member and in the FSupplies, FSelfTests and FAudioBoardSupplies arrays that Show walks by
 * index. Show is the one path that writes a report into the controls. UpdateControlStates and
 * MPUHealthInfo call it inside a TUpdateGuard, and a false `connected` resets the controls to
 * dashes. Show also keeps the report, the connected flag and the sensor readings, which Summaries
 * later reads. A rail button sends a PowerRail command after a confirmation, then asks for a fresh
 * report.
 */
#include "pages/system/health_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "controls/sr_colors.h"
#include "controls/sr_led.h"
#include "controls/sr_speed_button.h"
#include "pages/kit/disabled_reason.h"
#include "pages/kit/page_host.h"
#include "protocol/commands.h"
#include "protocol/formats.h"
#include "protocol/health_items.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

namespace {

// Shown in value labels and LED captions while disconnected or before any report.
constexpr const char* kDash = "-";
// Shown where a report says a module or board is absent.
constexpr const char* kNotPresent = "not present";

// Passes the size explicitly because a string_view need not end in a null character.
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Text(const std::string& s) { return QString::fromStdString(s); }

// Bit 0 is the least significant bit: for word 0b0100, bit 2 is true and bits 0, 1 and 3 are
// false.
bool Bit(std::uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }

// Object-name suffixes of the rail buttons, in the order of kSupplyRails.
constexpr std::array<const char*, THealthPanel::kRailButtonCount> kRailNames = {"24VIn", "12V", "12VNEG", "3V3"};
// kRailNames has a fixed size of kRailButtonCount, so a rail table of another length fails to
// compile instead of leaving buttons with missing names.
static_assert(kSupplyRails.size() == THealthPanel::kRailButtonCount);

// Self-test box names by bit of Host_TestFailures (captions: kSelfTestCaptions).
constexpr std::array<const char*, THealthPanel::kSelfTestCount> kSelfTestNames = {
    "chkStatusHostTestFrontPanel",   "chkStatusHostTestGPIO1",        "chkStatusHostTestGPIO2",
    "chkStatusHostTestGPIO3",        "chkStatusHostTestUSBHub",       "chkStatusHostTestSensor",
    "chkStatusHostTestEUI48Address", "chkStatusHostTestEUI64Address", "chkStatusHostTestNVRam",
    "chkStatusHostTestNORFlash",     "chkStatusHostTestNANDFlash",    "chkStatusHostTestSDCard",
    "chkStatusHostTestDRAMAddress",  "chkStatusHostTestDRAMWalk0",    "chkStatusHostTestDRAMWalk1",
    "chkStatusHostTestDRAMPattern"};
// Ties the caption table to the name table's length, since BuildSelfTest indexes both by the same
// bit.
static_assert(kSelfTestCaptions.size() == THealthPanel::kSelfTestCount);

// The supplies by number ("- PSU Int -" is supply 1).
constexpr std::array<const char*, THealthPanel::kSupplyCount> kSupplyCaptions = {"PSU Int", "PSU Ext 1", "PSU Ext 2"};

// Summary LED colours by status code, as 0x00BBGGRR.
constexpr std::array<std::uint32_t, 4> kEnvColors = {0x00FF00, 0x00FFFF, 0x409FFF, 0x0000FF};
// Used for any status code past the end of kEnvColors, that is 4 or more.
constexpr std::uint32_t kEnvUnknownColor = 0xFF0000;

// Background of a supply-state label with code 2, set by ShowSupplyState.
const QColor kFaultBackground{255, 204, 204};

// A check box the user cannot change: it only shows a state, with a mark
// instead of a box to tick: a green tick while checked, a red cross while
// unchecked when that means a failure, a grey dash while unchecked
// otherwise or while disabled (nothing to show).
class TIndicatorBox : public QCheckBox {
 public:
  // Clicks pass through the box and it takes no focus, so neither mouse nor keyboard can toggle
  // it. Its state changes only through setChecked calls from Show.
  TIndicatorBox(const QString& caption, bool uncheckedIsFailure, QWidget* parent)
      : QCheckBox(caption, parent), FUncheckedIsFailure(uncheckedIsFailure) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  // Width is the mark square (font height), a 6 px gap, the text width and 2 px. Height is the
  // font height plus 4. For a 16 px font and 50 px of text that gives 74 x 20.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.height() + 6 + fm.horizontalAdvance(text()) + 2, fm.height() + 4};
  }
  // Same as sizeHint, so a layout never squeezes the caption.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // Draws the whole box itself instead of calling the style, so the native tick box never appears.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics fm(font());
    const int side = fm.height();
    // Default mark: a dash in the disabled text colour. The branches below only replace it while
    // the box is enabled, so a disabled box shows the dash even when checked.
    QString mark = QStringLiteral("\u2013");
    QColor color = palette().color(QPalette::Disabled, QPalette::WindowText);
    if (isEnabled() && isChecked()) {
      mark = QStringLiteral("\u2714");
      color = kPassedColor;
    } else if (isEnabled() && FUncheckedIsFailure) {
      mark = QStringLiteral("\u2718");
      color = kFailedColor;
    }
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(color);
    // The mark sits in a square at the left edge, centred vertically.
    const QRect markRect(0, (height() - side) / 2, side, side);
    painter.drawText(markRect, Qt::AlignCenter, mark);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // The caption starts after the mark plus the same 6 px gap that sizeHint counts.
    painter.drawText(rect().adjusted(side + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  static inline const QColor kPassedColor{0, 150, 40};
  static inline const QColor kFailedColor{210, 20, 20};
  bool FUncheckedIsFailure;
};

// uncheckedIsFailure defaults to true. The Present boxes pass false, so an absent supply shows a
// dash rather than a red cross.
QCheckBox* IndicatorBox(const QString& caption, const char* name, QWidget* parent, bool uncheckedIsFailure = true) {
  auto* box = new TIndicatorBox(caption, uncheckedIsFailure, parent);
  box->setObjectName(name);
  return box;
}

QLabel* ValueLabel(const char* name, QWidget* parent) {
  auto* label = new QLabel(kDash, parent);
  label->setObjectName(name);
  // The minimum width fits a sample reading plus 12 px, so the labels keep their width as values
  // come and go.
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance("00.000 volt") + 12);
  label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  label->setMargin(1);
  label->setIndent(4);
  return label;
}

TSRLED* Led(const char* name, const QString& caption, QWidget* parent) {
  auto* led = new TSRLED(parent);
  led->setObjectName(name);
  led->SetCaption(caption);
  return led;
}

}  // namespace

// The Build functions assign the member pointers that Show dereferences, so they must all run
// before the Show call at the end.
THealthPanel::THealthPanel(TPageHost& host, QWidget* parent) : QWidget(parent), Host(host) {
  setObjectName("pnlMPUHealth");
  pcMPUHealth = new QTabWidget(this);
  pcMPUHealth->setObjectName("pcMPUHealth");
  pcMPUHealth->addTab(BuildPowerModules(), "POWER MODULES");
  pcMPUHealth->addTab(BuildHostBoard(), "HOST BOARD");
  pcMPUHealth->addTab(BuildAudioBoard(), "AUDIO BOARD");
  pcMPUHealth->addTab(BuildSelfTest(), " SELF TEST");

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel("Temperature:", this));
  ledSystemTempStatus = Led("ledSystemTempStatus", kDash, this);
  ledSystemTempStatus->setMinimumWidth(ledSystemTempStatus->fontMetrics().horizontalAdvance("CRITICAL") + 32);
  bottom->addWidget(ledSystemTempStatus);
  bottom->addSpacing(12);
  bottom->addWidget(new QLabel("Humidity:", this));
  ledSystemHumStatus = Led("ledSystemHumStatus", kDash, this);
  ledSystemHumStatus->setMinimumWidth(ledSystemTempStatus->minimumWidth());
  bottom->addWidget(ledSystemHumStatus);
  bottom->addStretch(1);
  btnHealthStatusRefresh = new QPushButton("Refresh", this);
  btnHealthStatusRefresh->setObjectName("btnHealthStatusRefresh");
  btnHealthStatusRefresh->setToolTip("Request a health report");
  btnHealthStatusRefresh->setMinimumWidth(96);
  // Stays disabled until UpdateControlStates sees csOpened.
  btnHealthStatusRefresh->setEnabled(false);
  connect(btnHealthStatusRefresh, &QPushButton::clicked, this, [this] {
    // Checks the status again at click time, since the connection may have closed after the button
    // was enabled.
    if (Host.MPU().ConnectionStatus() == csOpened) Host.MPU().RequestHealthStatus();
  });
  bottom->addWidget(btnHealthStatusRefresh);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pcMPUHealth);
  layout->addLayout(bottom);

  // Starts in the disconnected state. This also sets FShownInfo, FShownConnected and FReadings
  // before any Summaries call.
  Show(TMPUHealthInfo{}, false);
}

QWidget* THealthPanel::BuildPowerModules() {
  auto* sheet = new QWidget;
  sheet->setObjectName("tabHealthPower");
  auto* row = new QHBoxLayout(sheet);

  // Addresses of the named members, so one loop fills them and FSupplies together. Row i belongs
  // to supply i + 1.
  const std::array<std::array<TSRSpeedButton**, kRailButtonCount>, kSupplyCount> rails = {{
      {&btnStatusPSU1_24VIn, &btnStatusPSU1_12V, &btnStatusPSU1_12VNEG, &btnStatusPSU1_3V3},
      {&btnStatusPSU2_24VIn, &btnStatusPSU2_12V, &btnStatusPSU2_12VNEG, &btnStatusPSU2_3V3},
      {&btnStatusPSU3_24VIn, &btnStatusPSU3_12V, &btnStatusPSU3_12VNEG, &btnStatusPSU3_3V3},
  }};
  const std::array<QCheckBox**, kSupplyCount> present = {&chkStatusPSU1Present, &chkStatusPSU2Present,
                                                         &chkStatusPSU3Present};
  const std::array<std::array<TSRLED**, 2>, kSupplyCount> leds = {{
      {&ledStatusPSU1_24V, &ledStatusPSU1_48V},
      {&ledStatusPSU2_24V, &ledStatusPSU2_48V},
      {&ledStatusPSU3_24V, &ledStatusPSU3_48V},
  }};

  std::array<QGroupBox*, kSupplyCount> groups{};
  for (int n = 0; n < kSupplyCount; ++n) {
    const auto i = static_cast<std::size_t>(n);
    // For n = 1 the prefix is "StatusPSU2", giving names such as "btnStatusPSU2_12V" and
    // "chkStatusPSU2Present".
    const QByteArray prefix = QByteArray("StatusPSU") + QByteArray::number(n + 1);
    auto* group = new QGroupBox(QStringLiteral("- %1 -").arg(kSupplyCaptions[i]), sheet);
    group->setObjectName(QByteArray("grp") + prefix);
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(10);
    TSupplyControls& c = FSupplies[i];

    // The chained assignment stores the same widget in FSupplies and in the named member.
    c.Present = *present[i] =
        IndicatorBox("Present", (QByteArray("chk") + prefix + "Present").constData(), group, false);
    grid->addWidget(c.Present, 0, 0, 1, 2);

    for (int r = 0; r < kRailButtonCount; ++r) {
      const SupplyRailItem& rail = kSupplyRails[static_cast<std::size_t>(r)];
      const QString caption = Text(rail.Caption);
      grid->addWidget(new QLabel(caption, group), r + 1, 0);
      auto* button = new TSRSpeedButton("on", group);
      // The caption tells whether the rail is switched on, not only the lamp.
      button->SetCaptionOff("off");
      button->setObjectName(QByteArray("btn") + prefix + "_" + kRailNames[static_cast<std::size_t>(r)]);
      button->setToolTip(QString("Switch the %1 rail on or off").arg(caption));
      button->setProperty("rail", caption);
      // The tag holds the zero-based supply index. RailClicked reads it for the caption and the
      // command.
      button->SetTag(n);
      button->SetColorOn(kRailGood);
      button->setMinimumWidth(64);
      // Captures the rail's protocol id from kSupplyRails, not the loop index r.
      connect(button, &TSRSpeedButton::OnClick, this,
              [this, rail = static_cast<int>(rail.Rail)](TSRSpeedButton* sender) { RailClicked(sender, rail); });
      grid->addWidget(button, r + 1, 1);
      c.Rails[static_cast<std::size_t>(r)] = *rails[i][static_cast<std::size_t>(r)] = button;
    }

    auto* ledRow = new QHBoxLayout;
    c.Led24V = *leds[i][0] = Led((QByteArray("led") + prefix + "_24V").constData(), Text(kSupplyOutputs[0].Caption), group);
    c.Led48V = *leds[i][1] = Led((QByteArray("led") + prefix + "_48V").constData(), Text(kSupplyOutputs[1].Caption), group);
    ledRow->addWidget(c.Led24V);
    ledRow->addSpacing(8);
    ledRow->addWidget(c.Led48V);
    ledRow->addStretch(1);
    // The LED row spans both columns, below the last rail.
    grid->addLayout(ledRow, kRailButtonCount + 1, 0, 1, 2);

    // Only supply 1 gets temperature and humidity labels. ShowSupply writes them only for index 0,
    // the only index where they exist.
    if (n == 0) {
      grid->addWidget(new QLabel("Temperature:", group), kRailButtonCount + 2, 0);
      lblStatusPSU1_Temperature = new QLabel(kDash, group);
      lblStatusPSU1_Temperature->setObjectName("lblStatusPSU1_Temperature");
      grid->addWidget(lblStatusPSU1_Temperature, kRailButtonCount + 2, 1);
      grid->addWidget(new QLabel("Humidity:", group), kRailButtonCount + 3, 0);
      lblStatusPSU1_Humidity = new QLabel(kDash, group);
      lblStatusPSU1_Humidity->setObjectName("lblStatusPSU1_Humidity");
      grid->addWidget(lblStatusPSU1_Humidity, kRailButtonCount + 3, 1);
    }
    // An empty stretching row below the content keeps the rows packed at the top of the group.
    grid->setRowStretch(kRailButtonCount + 4, 1);
    row->addWidget(group, 1);
    groups[i] = group;
  }
  // The three supplies side by side in columns of one width.
  int width = 0;
  // The groups stretch equally, and every group's minimum width is set to the widest size hint so
  // the three columns line up.
  for (QGroupBox* group : groups) width = std::max(width, group->sizeHint().width());
  for (QGroupBox* group : groups) group->setMinimumWidth(width);
  return sheet;
}

QWidget* THealthPanel::BuildHostBoard() {
  auto* sheet = new QWidget;
  sheet->setObjectName("tabHealthHost");
  auto* row = new QHBoxLayout(sheet);

  // Puts each caption in column 0 and its value in column 1. The value column and an empty last
  // row take the spare space.
  auto addRows = [](QGroupBox* group, std::initializer_list<std::pair<const char*, QLabel*>> rows) {
    auto* grid = new QGridLayout(group);
    int r = 0;
    for (const auto& [caption, label] : rows) {
      grid->addWidget(new QLabel(caption, group), r, 0);
      grid->addWidget(label, r, 1);
      ++r;
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(r, 1);
  };

  auto* host = new QGroupBox(" Host Board ", sheet);
  host->setObjectName("grpStatusHost");
  lblStatusHost12VIn = ValueLabel("lblStatusHost12VIn", host);
  lblStatusHost5VSupply = ValueLabel("lblStatusHost5VSupply", host);
  lblStatusHost3V3Supply = ValueLabel("lblStatusHost3V3Supply", host);
  lblStatusHostTemperature = ValueLabel("lblStatusHostTemperature", host);
  lblStatusHostGPIOSupply = ValueLabel("lblStatusHostGPIOSupply", host);
  lblStatusConsole1Supply = ValueLabel("lblStatusConsole1Supply", host);
  lblStatusConsole2Supply = ValueLabel("lblStatusConsole2Supply", host);
  addRows(host, {{"+12V In:", lblStatusHost12VIn},
                 {"+5V Supply:", lblStatusHost5VSupply},
                 {"+3V3 Supply:", lblStatusHost3V3Supply},
                 {"Temperature:", lblStatusHostTemperature},
                 {"GPIO Supply:", lblStatusHostGPIOSupply},
                 {"Console 1 Supply:", lblStatusConsole1Supply},
                 {"Console 2 Supply:", lblStatusConsole2Supply}});
  row->addWidget(host, 1);

  auto* xmos = new QGroupBox(" USB Audio Module ", sheet);
  xmos->setObjectName("grpStatusXMOS");
  lblStatusXMOS1V8Supply = ValueLabel("lblStatusXMOS1V8Supply", xmos);
  lblStatusXMOS1VSupply = ValueLabel("lblStatusXMOS1VSupply", xmos);
  lblStatusXMOSStatus = ValueLabel("lblStatusXMOSStatus", xmos);
  // Widened to the longest status text expected, so the label does not grow when that text
  // appears.
  lblStatusXMOSStatus->setMinimumWidth(lblStatusXMOSStatus->fontMetrics().horizontalAdvance("fw programming finished") +
                                       12);
  addRows(xmos, {{"+1V8 Supply:", lblStatusXMOS1V8Supply},
                 {"+1V Supply:", lblStatusXMOS1VSupply},
                 {"Status:", lblStatusXMOSStatus}});
  row->addWidget(xmos, 1);
  return sheet;
}

QWidget* THealthPanel::BuildAudioBoard() {
  auto* sheet = new QWidget;
  sheet->setObjectName("tabHealthAudio");
  auto* outer = new QHBoxLayout(sheet);
  auto* group = new QGroupBox(" Audio Board ", sheet);
  group->setObjectName("grpStatusAudio");
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel("Status:", group), 0, 0);
  lblStatusAudioStatus = ValueLabel("lblStatusAudioStatus", group);
  lblStatusAudioStatus->setMinimumWidth(lblStatusAudioStatus->fontMetrics().horizontalAdvance("programming error") +
                                        12);
  grid->addWidget(lblStatusAudioStatus, 0, 1, 1, 2);
  // Boxes in the order of kAudioBoardSupplies.
  const std::array<std::pair<QCheckBox**, const char*>, kAudioBoardSupplies.size()> boxes = {{
      {&chkStatusAudio_12VIn, "chkStatusAudio_12VIn"},
      {&chkStatusAudio_12VNegIn, "chkStatusAudio_12VNegIn"},
      {&chkStatusAudio_6V5, "chkStatusAudio_6V5"},
      {&chkStatusAudio_5V, "chkStatusAudio_5V"},
      {&chkStatusAudio_LK5, "chkStatusAudio_LK5"},
      {&chkStatusAudio_LK6, "chkStatusAudio_LK6"},
  }};
  // Box i goes into FAudioBoardSupplies[i], so Show pairs it with kAudioBoardSupplies[i].
  for (std::size_t i = 0; i < boxes.size(); ++i)
    *boxes[i].first = FAudioBoardSupplies[i] = IndicatorBox(Text(kAudioBoardSupplies[i].Caption), boxes[i].second, group);
  // Four supplies go in column 1 and LK5 and LK6 in column 2. Column 3 takes the spare width.
  grid->addWidget(chkStatusAudio_12VIn, 1, 1);
  grid->addWidget(chkStatusAudio_12VNegIn, 2, 1);
  grid->addWidget(chkStatusAudio_6V5, 3, 1);
  grid->addWidget(chkStatusAudio_5V, 4, 1);
  grid->addWidget(chkStatusAudio_LK5, 1, 2);
  grid->addWidget(chkStatusAudio_LK6, 2, 2);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(5, 1);
  outer->addWidget(group);
  return sheet;
}

QWidget* THealthPanel::BuildSelfTest() {
  auto* sheet = new QWidget;
  sheet->setObjectName("tabHealthSelfTest");
  const std::array<QCheckBox**, kSelfTestCount> members = {
      &chkStatusHostTestFrontPanel,   &chkStatusHostTestGPIO1,        &chkStatusHostTestGPIO2,
      &chkStatusHostTestGPIO3,        &chkStatusHostTestUSBHub,       &chkStatusHostTestSensor,
      &chkStatusHostTestEUI48Address, &chkStatusHostTestEUI64Address, &chkStatusHostTestNVRam,
      &chkStatusHostTestNORFlash,     &chkStatusHostTestNANDFlash,    &chkStatusHostTestSDCard,
      &chkStatusHostTestDRAMAddress,  &chkStatusHostTestDRAMWalk0,    &chkStatusHostTestDRAMWalk1,
      &chkStatusHostTestDRAMPattern};
  auto* outer = new QHBoxLayout(sheet);
  auto* group = new QGroupBox(" Host Self Test ", sheet);
  group->setObjectName("grpStatusHostTest");
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(24);
  int shown = 0;
  constexpr int kRows = 8;
  // Every bit gets a box, so FSelfTests holds no null entry. The box for the bit equal to
  // kSelfTestNotFitted is hidden and takes no grid cell.
  for (std::size_t bit = 0; bit < kSelfTestNames.size(); ++bit) {
    QCheckBox* box = IndicatorBox(Text(kSelfTestCaptions[bit]), kSelfTestNames[bit], group);
    FSelfTests[bit] = *members[bit] = box;
    if (static_cast<int>(bit) == kSelfTestNotFitted) {
      box->hide();
      continue;
    }
    // Fills columns of kRows top to bottom: shown = 9 lands at row 1, column 1.
    grid->addWidget(box, shown % kRows, shown / kRows);
    ++shown;
  }
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(kRows, 1);
  outer->addWidget(group);
  return sheet;
}

// The session state is unused. On a disconnect the panel clears; on a connect it waits for the
// next report.
void THealthPanel::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  TUpdateGuard guard(Host);
  const bool connected = connection == csOpened;
  btnHealthStatusRefresh->setEnabled(connected);
  if (!connected) Show(TMPUHealthInfo{}, false);
}

void THealthPanel::MPUHealthInfo(const TMPUHealthInfo& info) {
  TUpdateGuard guard(Host);
  // The connection is read at arrival, so a report handled after the connection closed still shows
  // the disconnected state.
  Show(info, Host.MPU().ConnectionStatus() == csOpened);
}

void THealthPanel::Show(const TMPUHealthInfo& info, bool connected) {
  FShownInfo = info;
  FShownConnected = connected;
  // Readings are derived from the previous ones as well as the report, so they can survive a
  // report without sensor values.
  FReadings = ReadingsAfter(FReadings, info, connected);
  for (int n = 0; n < kSupplyCount; ++n) ShowSupply(n, info.PSU_Info[static_cast<std::size_t>(n)], connected);

  // Host board and USB audio module.
  const bool xmos = connected && info.XMOS_ModId != 0;
  lblStatusHost12VIn->setText(connected ? Text(FormatMillivolts(info.Host_VDD120)) : kDash);
  lblStatusHost5VSupply->setText(connected ? Text(FormatMillivolts(info.Host_VDD50)) : kDash);
  lblStatusHost3V3Supply->setText(connected ? Text(FormatMillivolts(info.Host_VDD33)) : kDash);
  lblStatusHostTemperature->setText(connected ? Text(FormatTenthsCelsius(info.Host_Temp)) : kDash);
  lblStatusXMOS1V8Supply->setText(xmos ? Text(FormatMillivolts(info.XMOS_VDD18)) : kDash);
  lblStatusXMOS1VSupply->setText(xmos ? Text(FormatMillivolts(info.XMOS_VDD10)) : kDash);
  lblStatusXMOSStatus->setText(xmos ? Text(XmosRunStatusText(info.XMOS_RunStatus))
                                    : (connected ? kNotPresent : kDash));
  // Connection state, GPIO and console supplies share ShowSupplyState's code-to-colour rules.
  ShowSupplyState(lblStatusHostGPIOSupply, info.Host_GPIO_Ok, connected);
  ShowSupplyState(lblStatusConsole1Supply, info.FCS1_Pwr_Status, connected);
  ShowSupplyState(lblStatusConsole2Supply, info.FCS2_Pwr_Status, connected);

  // Self tests: ticked = passed.
  for (std::size_t bit = 0; bit < FSelfTests.size(); ++bit)
    FSelfTests[bit]->setChecked(connected && !Bit(info.Host_TestFailures, static_cast<int>(bit)));

  // Both LEDs go dark with a dash caption while disconnected.
  ShowEnvStatus(ledSystemTempStatus, info.TemperatureStatus, connected);
  ShowEnvStatus(ledSystemHumStatus, info.HumidityStatus, connected);

  // Audio board; its supply bits mean something only while it runs.
  const bool board = connected && info.AB_Present != 0;
  // Unlike the other labels, this one shows kNotPresent even while disconnected, since `board` is
  // false then.
  lblStatusAudioStatus->setText(board ? Text(AudioBoardRunStatusText(info.AB_RunStatus)) : kNotPresent);
  const bool running = board && info.AB_RunStatus == kAudioBoardRunning;
  for (std::size_t i = 0; i < FAudioBoardSupplies.size(); ++i) {
    QCheckBox* box = FAudioBoardSupplies[i];
    box->setChecked(running && AudioBoardSupplyGood(kAudioBoardSupplies[i], info.AB_PSUStatus));
    // Cleared because the board does not run is no failure: shown as unknown.
    SetEnabledOr(box, running, board ? "the audio board is not running" : "no audio board");
  }
}

// `present` needs both a connection and the supply's own Present(), so any disconnect shows every
// supply as absent.
void THealthPanel::ShowSupply(int index, const TMPUPowerSupplyInfo& supply, bool connected) {
  TSupplyControls& c = FSupplies[static_cast<std::size_t>(index)];
  const bool present = connected && supply.Present();
  c.Present->setChecked(present);
  for (std::size_t r = 0; r < c.Rails.size(); ++r) {
    TSRSpeedButton* button = c.Rails[r];
    // The reason string is empty while disconnected and names the absent supply otherwise.
    SetEnabledOr(button, present, connected ? QStringLiteral("the supply is not present") : QString());
    // An absent supply's buttons keep their last checked state and colour and are only disabled.
    if (!present) continue;
    button->SetChecked(Bit(supply.RailSwitches, static_cast<int>(kSupplyRails[r].Rail)));
    // The "on" colour reflects the rail's health bit, so a switched-on rail that failed shows
    // kRailFailed.
    button->SetColorOn((supply.RailHealth & kSupplyRails[r].GoodBit) != 0 ? kRailGood : kRailFailed);
  }
  // The LEDs are lit only while present, and their colour is updated only then.
  c.Led24V->SetChecked(present);
  c.Led48V->SetChecked(present);
  if (present) {
    c.Led24V->SetLedColor((supply.RailHealth & kSupplyOutputs[0].GoodBit) != 0 ? kRailGood : kRailFailed);
    c.Led48V->SetLedColor((supply.RailHealth & kSupplyOutputs[1].GoodBit) != 0 ? kRailGood : kRailFailed);
  }
  if (index != 0) return;
  // Only the internal supply carries sensors (ReadingsAfter: a supply that
  // reports none leaves the last readings standing).
  lblStatusPSU1_Temperature->setText(FReadings.Temperature);
  lblStatusPSU1_Humidity->setText(FReadings.Humidity);
}

void THealthPanel::ShowSupplyState(QLabel* label, std::uint8_t code, bool connected) {
  // A default palette, so setPalette drops any colours set by an earlier call.
  QPalette palette;  // no roles set: the label follows its parent
  bool fill = false;
  // Code 1 gets black text and code 2 red text on kFaultBackground. Any other code keeps the
  // default palette and no fill.
  if (connected && code == 1) {
    palette.setColor(QPalette::WindowText, Qt::black);
  } else if (connected && code == 2) {
    // A pale red behind the red text keeps "Fault" readable.
    palette.setColor(QPalette::WindowText, Qt::red);
    palette.setColor(QPalette::Window, kFaultBackground);
    fill = true;
  }
  label->setPalette(palette);
  label->setAutoFillBackground(fill);
  label->setText(connected ? Text(SupplyStateText(code)) : kDash);
}

void THealthPanel::ShowEnvStatus(TSRLED* led, std::uint8_t code, bool connected) {
  led->SetChecked(connected);
  if (!connected) {
    led->SetCaption(kDash);
    return;
  }
  led->SetCaption(Text(EnvStatusText(code)));
  // For example code 2 uses kEnvColors[2], while code 7 falls back to kEnvUnknownColor.
  led->SetLedColor(ColorFromBgr(code < kEnvColors.size() ? kEnvColors[code] : kEnvUnknownColor));
}

void THealthPanel::RailClicked(TSRSpeedButton* button, int rail) {
  // Nothing is asked or sent while the host cannot send.
  if (!Host.CanSend()) return;
  // The requested state is the opposite of what the button shows now.
  const bool on = !button->Checked();
  const QString supply =
      QString::fromLatin1(kSupplyCaptions[static_cast<std::size_t>(std::clamp(button->Tag(), 0, kSupplyCount - 1))]);
  if (!ConfirmOnAirAction(Host, QStringLiteral("Switch the %1 rail of %2 %3?")
                                    .arg(button->property("rail").toString(), supply,
                                         on ? QStringLiteral("on") : QStringLiteral("off"))))
    return;
  Host.SendCommand(cmd::PowerRail(button->Tag(), rail, on));
  // The button follows the unit's next report; ask for it now, so the
  // switch shows without waiting for a Refresh.
  Host.MPU().RequestHealthStatus();
}

// Most of the summary comes from the report last shown, but the two environment states come from
// the device component's current report, which may be newer.
THealthSummary THealthPanel::Summaries() const {
  const TMPUHealthInfo& info = Host.MPU().HealthInfo();
  return Summaries(info.TemperatureStatus, info.HumidityStatus);
}

THealthSummary THealthPanel::Summaries(std::uint8_t TemperatureStatus, std::uint8_t HumidityStatus) const {
  return HealthSummaryOf(FShownInfo, FShownConnected, FReadings, TemperatureStatus, HumidityStatus);
}

}  // namespace mpu::pages
