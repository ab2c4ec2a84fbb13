/*
 * Shows the 32 channel strips as four panels of eight rows and keeps each row in step with what
 * the unit reports. HandleReport sends the unit's strip reports to the rows: strip params set a
 * row's enabled state, lamp, source, console and location, and later edit-mode and source reports
 * update single rows. User actions go out through Host: a source choice sends StripAssignSource,
 * and a button click or console edit key goes through SetStripEditMode, which offers the strip to
 * OfferEditModeToClients before telling the unit. Any state other than an open connection resets
 * every row. FRows is filled by BuildPanel in the constructor and read by every other method.
 */
#include "pages/channel_strips/channel_strips_page.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "controls/sr_speed_button.h"
#include "pages/kit/disabled_reason.h"
#include "pages/kit/list_value.h"
#include "pages/kit/page_tables.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"

namespace mpu::pages {

namespace {

// With kStripCount at 32 this gives four panels, pnlStrips1 to pnlStrips4.
constexpr int kRowsPerPanel = 8;
// A ConsoleId of 255 in strip params means the strip sits on no console.
constexpr std::uint8_t kConsoleAbsent = 255;
// The lamp colour of a strip button while its strip is in edit mode.
const QColor kEditModeColor(0, 212, 2);

}  // namespace

TChannelStripsPage::TChannelStripsPage(TPageHost& host, QWidget* parent)
    : TMainPage(host, "tabChannelStrips", parent) {
  auto* panels = new QHBoxLayout;
  panels->setSpacing(8);
  // first takes 0, 8, 16 and 24, and each panel fills its own eight FRows entries.
  for (int first = 0; first < kStripCount; first += kRowsPerPanel)
    panels->addWidget(BuildPanel(first));

  btnStripClearAll = new QPushButton("Clear All Strips", this);
  btnStripClearAll->setObjectName("btnStripClearAll");
  btnStripClearAll->setToolTip("Clear all channel strips");
  // Stays disabled until UpdateControlStates sees csOpened.
  btnStripClearAll->setEnabled(false);
  connect(btnStripClearAll, &QPushButton::clicked, this, [this] { ClearAllStripsClick(); });
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(btnStripClearAll);
  bottom->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(panels);
  layout->addSpacing(6);
  layout->addLayout(bottom);
  layout->addStretch(1);
}

QWidget* TChannelStripsPage::BuildPanel(int firstStrip) {
  auto* panel = new QFrame(this);
  // For example, firstStrip 16 gives 16/8+1 = 3, so the panel is "pnlStrips3".
  panel->setObjectName(QStringLiteral("pnlStrips%1").arg(firstStrip / kRowsPerPanel + 1));
  panel->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setHorizontalSpacing(3);
  grid->setVerticalSpacing(5);
  // Four panels side by side fit the window only with narrow columns: the
  // headers and "Control Room n" break into two lines where they must.
  QFont headerFont = font();
  headerFont.setBold(true);
  headerFont.setPointSizeF(headerFont.pointSizeF() * 0.85);
  const QFontMetrics fm(font());
  // The location column is as wide as the widest piece that word wrap makes, plus 4 px, so
  // "Control Room 1" wraps as "Control" over "Room 1".
  const int locationWidth =
      std::max({fm.horizontalAdvance("Control"), fm.horizontalAdvance("Studio 1"),
                fm.horizontalAdvance("Room 1"),
                QFontMetrics(headerFont).horizontalAdvance("LOCATION")}) +
      4;
  const char* const headers[] = {"STRIP #", "SOURCE", "CONSOLE ID", "LOCATION"};
  for (int column = 0; column < 4; ++column) {
    auto* header = new QLabel(headers[column], panel);
    header->setFont(headerFont);
    header->setAlignment(Qt::AlignCenter);
    header->setWordWrap(true);
    grid->addWidget(header, 0, column, Qt::AlignCenter | Qt::AlignBottom);
  }

  for (int i = 0; i < kRowsPerPanel; ++i) {
    const int strip = firstStrip + i;
    // Rows are indexed by strip number: firstStrip 8 and i 3 give strip 11, captioned "- 12 -".
    Row& row = FRows[static_cast<std::size_t>(strip)];
    row.btnStripNumber = new TSRSpeedButton(QStringLiteral("- %1 -").arg(strip + 1), panel);
    row.btnStripNumber->setObjectName(QStringLiteral("btnStripNumber%1").arg(strip));
    row.btnStripNumber->SetTag(strip);
    row.btnStripNumber->SetColorOn(kEditModeColor);
    row.btnStripNumber->setFixedWidth(54);

    row.cmbStripAssignSource = new QComboBox(panel);
    row.cmbStripAssignSource->setObjectName(QStringLiteral("cmbStripAssignSource%1").arg(strip));
    // Strip 0 gets 56 items, including PC 1..8, and every other strip gets 48. The list is filled
    // before its signal is connected, so selecting the first item sends nothing.
    for (int item = 0; item < StripSourceItemCount(strip); ++item)
      row.cmbStripAssignSource->addItem(StripSourceCaption(item));
    row.cmbStripAssignSource->setMaxVisibleItems(20);

    row.lblStripConsole = new QLabel("-", panel);
    row.lblStripConsole->setObjectName(QStringLiteral("lblStripConsole%1").arg(strip));
    row.lblStripConsole->setAlignment(Qt::AlignCenter);
    row.lblStripLocation = new QLabel("-", panel);
    row.lblStripLocation->setObjectName(QStringLiteral("lblStripLocation%1").arg(strip));
    row.lblStripLocation->setAlignment(Qt::AlignCenter);
    row.lblStripLocation->setWordWrap(true);
    row.lblStripLocation->setFixedWidth(locationWidth);
    // Must come after all four controls of the row exist.
    ResetRow(row);

    grid->addWidget(row.btnStripNumber, i + 1, 0);
    grid->addWidget(row.cmbStripAssignSource, i + 1, 1);
    grid->addWidget(row.lblStripConsole, i + 1, 2);
    grid->addWidget(row.lblStripLocation, i + 1, 3);

    // A click asks for the other edit mode; the lamp follows the unit's report.
    connect(row.btnStripNumber, &TSRSpeedButton::OnClick, this,
            [this, strip](TSRSpeedButton* button) {
              if (!CanAct()) return;
              // Asks for the opposite of the lamp's current state.
              SetStripEditMode(static_cast<std::uint16_t>(strip), !button->Checked());
            });
    connect(row.cmbStripAssignSource, &QComboBox::currentIndexChanged, this,
            [this, strip](int item) {
              // An index of -1 means nothing is selected, so nothing is sent. Otherwise item 13
              // (TBU 1), for example, sends source id 19.
              if (!CanAct() || item < 0) return;
              Host.SendCommand(cmd::StripAssignSource(static_cast<std::uint16_t>(strip), StripSourceFromItem(item)));
            });
  }
  // The source column takes any spare width.
  grid->setColumnStretch(1, 1);
  return panel;
}

QString TChannelStripsPage::LocationText(unsigned location) {
  switch (location) {
    case 0:
      return "Control Room 1";
    case 1:
      return "Studio 1";
    case 2:
      return "Control Room 2";
    case 3:
      return "Studio 2";
    default:
      return "??";
  }
}

void TChannelStripsPage::ClearAllStripsClick() {
  if (!CanAct()) return;
  // It takes every source off the desk's strips at once: asked every time.
  if (!Host.Hooks().AskYesNo("Confirm", kClearAllQuestion)) return;
  // kAllStrips with source 0 clears every strip in one command, and the log says whether it was
  // queued.
  if (Host.SendCommand(cmd::StripAssignSource(kAllStrips, 0)))
    Host.LogMessage("Clear All Strips: the MPU was told to take the source off every channel strip");
  else
    Host.LogMessage("Clear All Strips: the command could not be queued; no strip was cleared");
}

bool TChannelStripsPage::CanAct() const {
  return Host.CanSend();
}

// An empty whyNot falls back to the page's default reason, and item 0 shows "==NONE==".
void TChannelStripsPage::ResetRow(Row& row, const QString& whyNot) {
  row.btnStripNumber->SetChecked(false);
  SetEnabledOr(row.btnStripNumber, false, whyNot);
  ShowReportedItem(row.cmbStripAssignSource, 0, QString());
  SetEnabledOr(row.cmbStripAssignSource, false, whyNot);
  row.lblStripConsole->setText("-");
  row.lblStripLocation->setText("-");
}

// The session status is ignored. When the connection opens, only the Clear All button is enabled;
// the rows wait for strip params.
void TChannelStripsPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  // Open, the rows come alive with the unit's strip reports.
  const bool open = connection == csOpened;
  btnStripClearAll->setEnabled(open);
  if (open) return;
  for (Row& row : FRows) ResetRow(row);
}

void TChannelStripsPage::ShowSource(int strip, std::uint16_t source) {
  // A source the list cannot show leaves no selection, so that the row never
  // claims a source the strip does not carry.
  // The placeholder names what the unit reported.
  const std::string_view name = SourceLabel(source);
  ShowReportedItem(FRows[static_cast<std::size_t>(strip)].cmbStripAssignSource, StripSourceItem(source, strip),
                   name == "- ? -" ? UnknownValueText(source)
                                   : QStringLiteral("%1 (not in the list)").arg(TableText(name)));
}

void TChannelStripsPage::FocusStripSource(int strip) {
  // Ids outside 0..31 are ignored.
  if (strip < 0 || strip >= kStripCount) return;
  FRows[static_cast<std::size_t>(strip)].cmbStripAssignSource->setFocus(Qt::OtherFocusReason);
}

bool TChannelStripsPage::StripButtonEnabled(std::uint16_t strip) const {
  // The range test runs first, so StripRow is never indexed out of range.
  return strip < kStripCount && StripRow(strip).btnStripNumber->isEnabled();
}

bool TChannelStripsPage::StripButtonChecked(std::uint16_t strip) const {
  return strip < kStripCount && StripRow(strip).btnStripNumber->Checked();
}

std::uint16_t TChannelStripsPage::StripSource(std::uint16_t strip) const {
  if (strip >= kStripCount) return 0;
  // With no selection, currentIndex is -1, which StripSourceFromItem turns into 0.
  return StripSourceFromItem(StripRow(strip).cmbStripAssignSource->currentIndex());
}

void TChannelStripsPage::ShowStripEditMode(std::uint16_t strip, bool on) {
  if (strip >= kStripCount) return;
  TSRSpeedButton* button = StripRow(strip).btnStripNumber;
  // A disabled button keeps its lamp, so edit-mode reports for unused strips change nothing.
  if (button->isEnabled()) button->SetChecked(on);
}

std::uint16_t TChannelStripsPage::GetStripSource(std::uint16_t strip) const {
  // An unused strip counts as having no source, whatever its list shows.
  return StripButtonEnabled(strip) ? StripSource(strip) : 0;
}

// The unit answers with MPU_OP_STRIP_PARAMS reports, which reach ShowStripParams.
void TChannelStripsPage::RefreshPage() { Host.MPU().RequestStripParams(kAllStrips); }

void TChannelStripsPage::HandleReport(const TMPUResponseMsg& Msg) {
  const auto r = Msg.StripControl();
  switch (Msg.Opcode()) {
    case MPU_OP_STRIP_EDIT_KEY: StripEditKeyChanged(r.StripId, r.Value != 0); break;
    case MPU_OP_STRIP_EDIT_MODE: ShowStripEditMode(r.StripId, r.Value != 0); break;
    case MPU_OP_STRIP_ASSIGN_SOURCE:
      // ShowSource does not check its range, so the check is made here. Only the low byte is used:
      // a Value of 0x0113 gives 19, which is TBU 1.
      if (r.StripId < kStripCount) ShowSource(r.StripId, static_cast<std::uint8_t>(r.Value & 0xFF));
      break;
    case MPU_OP_STRIP_PARAMS: ShowStripParams(Msg.StripParams()); break;
    default: break;
  }
}

void TChannelStripsPage::StripEditKeyChanged(std::uint16_t strip, bool down) {
  // The console's edit key of a strip: the same as a click on its button.
  if (Host.MPU().ConnectionStatus() != csOpened) return;
  // A key state that already matches the lamp does nothing, so a repeated report cannot toggle the
  // strip twice.
  if (!StripButtonEnabled(strip) || StripButtonChecked(strip) == down) return;
  SetStripEditMode(strip, down);
}

void TChannelStripsPage::SetStripEditMode(std::uint16_t strip, bool enter) {
  // The on-air clients hear of it first; entering, the first of them takes
  // the strip over and the unit is left alone.
  if (OfferEditModeToClients && OfferEditModeToClients(strip, enter)) return;
  SetUnitStripEditMode(strip, enter);
}

void TChannelStripsPage::SetUnitStripEditMode(std::uint16_t strip, bool enter) {
  // The strip is recorded before sending and is kept even if the command cannot be queued.
  FEditModeChannelId = enter ? strip : kNoStrip;
  Host.SendCommand(cmd::StripEditMode(strip, enter));
}

void TChannelStripsPage::ShowStripParams(const TMPUStripParamsMessage& record) {
  if (record.StripId >= kStripCount) return;
  Row& row = FRows[record.StripId];
  if (record.ConsoleId == kConsoleAbsent) {
    // The reason numbers strips from 1, so StripId 4 reads as "strip 5".
    ResetRow(row, QStringLiteral("strip %1 is on no console").arg(record.StripId + 1));
    return;
  }
  const bool active = record.Active != 0;
  const QString inactive = QStringLiteral("the MPU reports strip %1 as not active").arg(record.StripId + 1);
  SetEnabledOr(row.btnStripNumber, active, inactive);
  // Only an EditStatus of 1 lights the lamp, even on an inactive row.
  row.btnStripNumber->SetChecked(record.EditStatus == 1);
  SetEnabledOr(row.cmbStripAssignSource, active, inactive);
  ShowSource(record.StripId, record.SourceId);
  row.lblStripConsole->setText(QString::number(record.ConsoleId));
  // For example, ConsoleLoc 2 shows "Control Room 2".
  row.lblStripLocation->setText(LocationText(record.ConsoleLoc));
}

}  // namespace mpu::pages
