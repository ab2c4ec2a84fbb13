/*
 * Runs the Firmware tab: firmware transfers between files and the unit's modules, the version each
 * module reports, and board tag editing for the host, module and console boards. A button only
 * asks the unit; the component's events then drive one shared progress dialog and record each
 * transfer kind's stage (Idle, Running, Ended, Failed) through Stage. TransferBegun prepares the
 * dialog inside the begin event, a queued WMFirmwareTransfer opens it modally, and the end and
 * error events close it, deciding whether an upload is saved and whether a download goes on to
 * programming. A single-shot watchdog watches for silence during programming, and message boxes
 * are posted so they open after the event returns.
 */
#include "pages/firmware/firmware_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "device/firmware_engine.h"
#include "device/firmware_files.h"
#include "pages/firmware/edit_board_tag_dialog.h"
#include "pages/firmware/get_version_info_dialog.h"
#include "pages/firmware/transfer_progress_dialog.h"
#include "device/device_texts.h"
#include "pages/kit/disabled_reason.h"
#include "pages/kit/spin_edit.h"
#include "protocol/clock.h"
#include "protocol/formats.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

namespace {

// A firmware id as the unit's messages carry it.
constexpr std::uint8_t Fw(FirmwareId id) { return static_cast<std::uint8_t>(id); }
// Downloads go to the unit's staging buffer.
constexpr std::uint32_t kStagingSource = 128;

// File-choice settings for loading images to download and for saving uploaded ones; a saved image
// gets the "bin" extension when the user gives none.
constexpr const char* kLoadTitle = "Load Firmware Image";
constexpr const char* kLoadFilter = "Image files (*.bin *.img);;Any file (*)";
constexpr const char* kSaveTitle = "Save Firmware Image";
constexpr const char* kSaveFilter = "Image file (*.bin)";
constexpr const char* kImageExtension = "bin";

// Why the buttons that change a board are disabled during a session.
constexpr const char* kSessionOpenReason =
    "a session is open: the MPU takes no firmware downloads and no board tags during a session (Logoff on the "
    "System page)";

// The transfer kind's enum value serves as the index of its stage and is what the queued transfer
// message carries.
int KindIndex(FirmwareTransferKind kind) { return static_cast<int>(kind); }

// "Audio board main firmware (id 33)", with the console for id 65.
QString FirmwareWhat(std::uint8_t firmwareId, std::uint8_t deviceId) {
  // Unknown ids fall back to "Firmware". Device ids count from zero, so console device 1 is named
  // "console 2".
  const FirmwareKind* kind = FindFirmwareKind(firmwareId);
  QString what = kind ? QString::fromUtf8(kind->Name.data(), static_cast<qsizetype>(kind->Name.size()))
                      : QStringLiteral("Firmware");
  if (firmwareId == static_cast<std::uint8_t>(FirmwareId::Console)) what += QStringLiteral(" of console %1").arg(deviceId + 1);
  return what + QStringLiteral(" (id %1)").arg(firmwareId);
}

}  // namespace

// Reads a version from the end of the file name, after the folder is dropped, with at most one
// extension, in any letter case: "img_v1_20_build_345.bin" gives 1.20.345, while
// "img_V1_2_build_3.tar.gz" has two extensions and gives none.
std::optional<TFirmwareVersion> FirmwareVersionFromFileName(const QString& path) {
  static const QRegularExpression re(QStringLiteral("_V(\\d{1,3})_(\\d{1,3})_build_(\\d{1,5})(?:\\.[^.]*)?$"),
                                     QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = re.match(QFileInfo(path).fileName());
  if (!m.hasMatch()) return std::nullopt;
  const TFirmwareVersion v{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
  // Three digits allow 999 and five allow 99999, so values beyond a byte or 16 bits are refused:
  // "_V300_1_build_1" gives no version.
  if (v.Major > 255 || v.Minor > 255 || v.Build > 65535) return std::nullopt;
  return v;
}

TFirmwarePage::TFirmwarePage(TPageHost& host, TdlgTransferProgress& progress, TEditBoardTagDialog& boardTag,
                             TGetVersionInfoDialog& version, QWidget* parent)
    : TMainPage(host, "tabFirmware", parent),
      FTransferProgressDialog(&progress),
      FEditBoardTagDialog(&boardTag),
      FGetVersionInfoDialog(&version) {
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(BuildTransferGroups(), 0);
  layout->addWidget(BuildFirmwareInfo(), 1);

  // The watchdog fires once per start; ProgrammingStalled decides from the time since the last
  // report whether the unit really went silent or the timer must run again.
  FProgrammingWatchdog = new QTimer(this);
  FProgrammingWatchdog->setObjectName("ProgrammingWatchdog");
  FProgrammingWatchdog->setSingleShot(true);
  FProgrammingWatchdog->setInterval(kProgrammingStallMs);
  connect(FProgrammingWatchdog, &QTimer::timeout, this, [this] { ProgrammingStalled(); });
  // Each Write in the tag dialog first asks the on-air protection, naming the board the dialog
  // shows; a refusal keeps the dialog open.
  boardTag.ConfirmWrite = [this] {
    return ConfirmOnAirAction(Host, QStringLiteral("Write this board tag to the %1?")
                                        .arg(FEditBoardTagDialog->BoardDescription()));
  };

  // Starts as if closed and logged off, so every control that changes the unit is disabled until
  // the host reports the connection.
  EnableButtons(csClosed, ssLoggedOff);
}

// ---------------------------------------------------------------------------
// Layout

QWidget* TFirmwarePage::BuildTransferGroups() {
  auto* column = new QWidget(this);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);

  auto button = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setMinimumWidth(110);
    return b;
  };
  // Stripping starts checked and is read only when an upload is saved; downloads send the file as
  // loaded.
  auto strip = [this](const char* name) {
    auto* c = new QCheckBox("Strip 0xFF data", this);
    c->setObjectName(name);
    c->setChecked(true);
    return c;
  };
  // Null widgets are skipped, as the control surface group has only two.
  auto group = [&](const char* name, const char* caption, QWidget* a, QWidget* b, QWidget* c) {
    auto* g = new QGroupBox(caption, column);
    g->setObjectName(name);
    auto* row = new QHBoxLayout(g);
    for (QWidget* w : {a, b, c})
      if (w) row->addWidget(w);
    row->addStretch(1);
    layout->addWidget(g);
    return g;
  };

  btnABUploadFirmware = button("btnABUploadFirmware", "ROM -> File");
  btnABDownloadFirmware = button("btnABDownloadFirmware", "File -> ROM");
  chkStripABMainImage = strip("chkStripABMainImage");
  group("grpAudioBoard", " Audio Processing Board ", btnABUploadFirmware, btnABDownloadFirmware,
        chkStripABMainImage);

  btnXMOSUploadFirmware = button("btnXMOSUploadFirmware", "ROM -> File");
  btnXMOSDownloadFirmware = button("btnXMOSDownloadFirmware", "File -> ROM");
  chkStripXMOSImage = strip("chkStripXMOSImage");
  group("grpXMOSModule", " XMOS Audio Module ", btnXMOSUploadFirmware, btnXMOSDownloadFirmware, chkStripXMOSImage);

  btnConsoleDownloadFirmware = button("btnConsoleDownloadFirmware", "File -> ROM");
  editFirmwareXferConsoleId = new TSpinEdit(this);
  editFirmwareXferConsoleId->setObjectName("editFirmwareXferConsoleId");
  // Console numbers are shown from one; DownloadConsoleFirmware subtracts one for the device
  // index.
  editFirmwareXferConsoleId->setRange(1, kConsoleGroups);
  editFirmwareXferConsoleId->setValue(1);
  auto* consoleNo = new QWidget(this);
  auto* consoleRow = new QHBoxLayout(consoleNo);
  consoleRow->setContentsMargins(12, 0, 0, 0);
  auto* consoleLabel = new QLabel("Console #", consoleNo);
  consoleLabel->setBuddy(editFirmwareXferConsoleId);
  consoleRow->addWidget(consoleLabel);
  consoleRow->addWidget(editFirmwareXferConsoleId);
  group("grpControlSurface", " Control Surface  ", btnConsoleDownloadFirmware, consoleNo, nullptr);

  // Transfers of the MIC58 module are not offered: the group stays disabled.
  btnMIC58UploadFirmware = button("btnMIC58UploadFirmware", "ROM -> File");
  btnMIC58DownloadFirmware = button("btnMIC58DownloadFirmware", "File -> ROM");
  chkStripMIC58Image = strip("chkStripMIC58Image");
  // The AoIP buttons get no click handlers below, and the whole group is disabled with a stated
  // reason.
  SetEnabledOr(group("grpAoIPModule", "AoIP Module ", btnMIC58UploadFirmware, btnMIC58DownloadFirmware,
                     chkStripMIC58Image),
               false, "transfers of this module are not offered");
  layout->addStretch(1);

  // The control surface has no upload button; only downloads are offered for consoles.
  connect(btnABUploadFirmware, &QPushButton::clicked, this, [this] { UploadFirmware(Fw(FirmwareId::AudioBoard)); });
  connect(btnXMOSUploadFirmware, &QPushButton::clicked, this, [this] { UploadFirmware(Fw(FirmwareId::UsbAudio)); });
  connect(btnABDownloadFirmware, &QPushButton::clicked, this, [this] { DownloadFirmware(Fw(FirmwareId::AudioBoard)); });
  connect(btnXMOSDownloadFirmware, &QPushButton::clicked, this, [this] { DownloadFirmware(Fw(FirmwareId::UsbAudio)); });
  connect(btnConsoleDownloadFirmware, &QPushButton::clicked, this, [this] { DownloadConsoleFirmware(); });
  return column;
}

QWidget* TFirmwarePage::BuildFirmwareInfo() {
  auto* info = new QGroupBox(" Firmware Info ", this);
  info->setObjectName("grpFirmwareInfo");
  auto* layout = new QVBoxLayout(info);

  // Each label starts at kNoVersion and is wide enough for "000.000.00000" plus a margin.
  auto versionLabel = [](QWidget* parent, const char* name) {
    auto* l = new QLabel(kNoVersion, parent);
    l->setObjectName(name);
    l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance("000.000.00000") + 16);
    return l;
  };
  auto tagButton = [](QWidget* parent, const char* name) {
    auto* b = new QPushButton("Board Tag...", parent);
    b->setObjectName(name);
    b->setMinimumWidth(110);
    return b;
  };

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  int row = 0;
  auto addRow = [&](const char* caption, QLabel* label, QPushButton* tag) {
    grid->addWidget(new QLabel(caption, info), row, 0);
    grid->addWidget(label, row, 1);
    if (tag) grid->addWidget(tag, row, 2);
    ++row;
  };
  lblFirmwareVersionHostMain = versionLabel(info, "lblFirmwareVersionHostMain");
  lblFirmwareVersionHostSub = versionLabel(info, "lblFirmwareVersionHostSub");
  lblFirmwareVersionXMOS = versionLabel(info, "lblFirmwareVersionXMOS");
  lblFirmwareVersionABMain = versionLabel(info, "lblFirmwareVersionABMain");
  lblFirmwareVersionMIC58 = versionLabel(info, "lblFirmwareVersionMIC58");
  lblFirmwareVersionAoIP = versionLabel(info, "lblFirmwareVersionAoIP");
  btnEditTagInfoHostBoard = tagButton(info, "btnEditTagInfoHostBoard");
  btnEditTagInfoXMOSBoard = tagButton(info, "btnEditTagInfoXMOSBoard");
  btnEditTagInfoAudioBoard = tagButton(info, "btnEditTagInfoAudioBoard");
  addRow("Host Main CPU Version", lblFirmwareVersionHostMain, btnEditTagInfoHostBoard);
  addRow("Host Sub CPU Version", lblFirmwareVersionHostSub, nullptr);
  addRow("XMOS Audio Module Version", lblFirmwareVersionXMOS, btnEditTagInfoXMOSBoard);
  addRow("Audio Board Main Version", lblFirmwareVersionABMain, btnEditTagInfoAudioBoard);
  addRow("MIC58 Module Version", lblFirmwareVersionMIC58, nullptr);
  addRow("AoIP Module Version", lblFirmwareVersionAoIP, nullptr);
  // The stretch goes to the empty column past the tag buttons, so labels and buttons keep their
  // size when the page widens.
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);
  layout->addSpacing(8);

  auto* consoles = new QGridLayout;
  for (int i = 0; i < kConsoleGroups; ++i) {
    const QString n = QString::number(i + 1);
    auto* g = new QGroupBox(QStringLiteral(" Console %1 ").arg(n), info);
    g->setObjectName("grpFirmwareConsole" + n);
    auto* inner = new QGridLayout(g);
    lblFirmwareVersionConsoleMain[i] =
        versionLabel(g, qPrintable(QStringLiteral("lblFirmwareVersionConsole%1Main").arg(n)));
    btnEditTagInfoConsole[i] = tagButton(g, qPrintable(QStringLiteral("btnEditTagInfoConsole%1").arg(n)));
    inner->addWidget(new QLabel("Main Board Version", g), 0, 0);
    inner->addWidget(lblFirmwareVersionConsoleMain[i], 0, 1);
    inner->addWidget(btnEditTagInfoConsole[i], 1, 1);
    inner->setColumnStretch(2, 1);
    // Only the first console group is visible until ShowConsoleCount reports more.
    g->setVisible(i == 0);
    grpConsole[i] = g;
    // Two groups per row: console index 3 goes to row 1, column 1.
    consoles->addWidget(g, i / 2, i % 2);
    // The zero-based index is captured by value as the tag's device id.
    const auto device = static_cast<std::uint8_t>(i);
    connect(btnEditTagInfoConsole[i], &QPushButton::clicked, this,
            [this, device] { EditBoardTag(static_cast<std::uint8_t>(BoardId::Console), device); });
  }
  consoles->setColumnStretch(0, 1);
  consoles->setColumnStretch(1, 1);
  // Every version row as high as the rows with a button.
  const int rowHeight = btnEditTagInfoHostBoard->sizeHint().height();
  for (QLabel* label : VersionLabels()) label->setFixedHeight(rowHeight);
  layout->addLayout(consoles);
  layout->addStretch(1);

  connect(btnEditTagInfoHostBoard, &QPushButton::clicked, this,
          [this] { EditBoardTag(static_cast<std::uint8_t>(BoardId::Host), 0); });
  connect(btnEditTagInfoXMOSBoard, &QPushButton::clicked, this,
          [this] { EditBoardTag(static_cast<std::uint8_t>(BoardId::UsbAudio), 0); });
  connect(btnEditTagInfoAudioBoard, &QPushButton::clicked, this,
          [this] { EditBoardTag(static_cast<std::uint8_t>(BoardId::AudioBoard), 0); });
  return info;
}

// ---------------------------------------------------------------------------
// Enabling

void TFirmwarePage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) {
  EnableButtons(connection, session);
  // Versions and the stall watchdog belong to an open connection: any other status resets the
  // labels to kNoVersion and stops the watchdog.
  if (connection != csOpened) {
    ResetFirmwareVersions();
    FProgrammingWatchdog->stop();
  }
}

// A session change only re-enables controls; the versions shown stay.
void TFirmwarePage::SessionStatusChanged(TMPUConnectionStatus connection, TMPUSessionStatus session) {
  EnableButtons(connection, session);
}

void TFirmwarePage::EnableButtons(TMPUConnectionStatus connection, TMPUSessionStatus session) {
  const bool open = connection == csOpened;
  // Downloads and tag writes are refused by the unit during a session; a
  // closed connection is said by the page's default reason.
  const bool free = open && session == ssLoggedOff;
  const QString why = open ? QString(kSessionOpenReason) : QString();
  // Uploads need only an open connection, whatever the session.
  btnABUploadFirmware->setEnabled(open);
  btnXMOSUploadFirmware->setEnabled(open);
  for (QWidget* w : std::initializer_list<QWidget*>{btnABDownloadFirmware, btnXMOSDownloadFirmware,
                                                    btnConsoleDownloadFirmware, editFirmwareXferConsoleId,
                                                    btnEditTagInfoHostBoard, btnEditTagInfoXMOSBoard,
                                                    btnEditTagInfoAudioBoard})
    SetEnabledOr(w, free, why);
  for (int i = 0; i < kConsoleGroups; ++i) {
    // Tag buttons of consoles beyond the reported count stay disabled with their own reason: with
    // FConsoleCount 2, consoles 3 and 4 name the console list. A closed connection gives no reason
    // of its own, as for the other controls.
    const bool listed = i < FConsoleCount;
    SetEnabledOr(btnEditTagInfoConsole[i], free && listed,
                 !open     ? QString()
                 : !listed ? QStringLiteral("console %1 is not in the MPU's console list").arg(i + 1)
                           : why);
  }
}

void TFirmwarePage::CancelTransfer() { FTransferProgressDialog->CancelIfRunning(); }

void TFirmwarePage::ShowConsoleCount(int consoleCount) {
  // The count is held to 0..kConsoleGroups; the first group is never hidden, even at 0, but its
  // tag button is then disabled as unlisted.
  FConsoleCount = std::clamp(consoleCount, 0, kConsoleGroups);
  for (int i = 1; i < kConsoleGroups; ++i) grpConsole[i]->setVisible(i < FConsoleCount);
  // Enabling depends on the count, so it is worked out again from the unit's current status.
  EnableButtons(Host.MPU().ConnectionStatus(), Host.MPU().SessionStatus());
}

// ---------------------------------------------------------------------------
// Versions

QLabel* TFirmwarePage::VersionLabel(std::uint8_t firmwareId, std::uint8_t deviceId) const {
  switch (firmwareId) {
    case Fw(FirmwareId::HostMain): return lblFirmwareVersionHostMain;
    case Fw(FirmwareId::HostSub): return lblFirmwareVersionHostSub;
    case Fw(FirmwareId::UsbAudio): return lblFirmwareVersionXMOS;
    case Fw(FirmwareId::AudioBoard): return lblFirmwareVersionABMain;
    case Fw(FirmwareId::Mic58Board): return lblFirmwareVersionMIC58;
    // A console device id past the groups, like an unknown firmware id, has no label, and
    // ShowFirmwareVersions then skips it.
    case Fw(FirmwareId::Console): return deviceId < kConsoleGroups ? lblFirmwareVersionConsoleMain[deviceId] : nullptr;
    case Fw(FirmwareId::AoIP): return lblFirmwareVersionAoIP;
    default: return nullptr;
  }
}

void TFirmwarePage::ShowFirmwareVersions() {
  TAldraneMPU& mpu = Host.MPU();
  // Only reported firmware changes its label; a module the unit does not report keeps its previous
  // text until the connection closes.
  for (std::uint32_t i = 0; i < mpu.FirmwareCount(); ++i) {
    const TMPUFirmwareInfo fw = mpu.FirmwareInfo(i);
    if (QLabel* label = VersionLabel(fw.FirmwareId, fw.DeviceId))
      label->setText(QString::fromStdString(FormatFirmwareVersion(fw)));
  }
}

// The list names console labels 0 to 3, so it matches four console groups: fewer would not compile
// and more would leave entries null.
std::array<QLabel*, 6 + TFirmwarePage::kConsoleGroups> TFirmwarePage::VersionLabels() const {
  return {lblFirmwareVersionHostMain,       lblFirmwareVersionHostSub,        lblFirmwareVersionXMOS,
          lblFirmwareVersionABMain,         lblFirmwareVersionMIC58,          lblFirmwareVersionAoIP,
          lblFirmwareVersionConsoleMain[0], lblFirmwareVersionConsoleMain[1], lblFirmwareVersionConsoleMain[2],
          lblFirmwareVersionConsoleMain[3]};
}

void TFirmwarePage::ResetFirmwareVersions() {
  for (QLabel* label : VersionLabels()) label->setText(kNoVersion);
}

// ---------------------------------------------------------------------------
// Files

QString TFirmwarePage::StartFolder() const {
  // Falls back from the last used folder to Documents, then to the home folder when Documents is
  // unknown.
  if (!FLastFolder.isEmpty()) return FLastFolder;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return documents.isEmpty() ? QDir::homePath() : documents;
}

// Loading and saving share this folder, so the next file choice of either kind starts where the
// last one ended.
void TFirmwarePage::RememberFolder(const QString& path) { FLastFolder = QFileInfo(path).absolutePath(); }

bool TFirmwarePage::LoadImage(std::vector<std::uint8_t>& image, QString* chosen) {
  const QString path = Host.Hooks().GetOpenFileName(kLoadTitle, StartFolder(), kLoadFilter);
  // An empty path is a cancelled choice: no message, nothing loaded.
  if (path.isEmpty()) return false;
  // The chosen path is passed back before loading, even when the load then fails.
  if (chosen) *chosen = path;
  RememberFolder(path);
  // The path goes to the loader in the local file-system encoding, with kMaxFirmwareImageSize as
  // the limit beyond which it reports TooLarge.
  FirmwareImageLoad load = LoadFirmwareImage(QFile::encodeName(path).toStdString(), kMaxFirmwareImageSize);
  const QString quoted = "\"" + QDir::toNativeSeparators(path) + "\"";
  switch (load.Result) {
    case FirmwareImageLoad::Status::Ok:
      image = std::move(load.Data);
      return true;
    case FirmwareImageLoad::Status::OpenFailed:
      Host.Hooks().ShowErrorBox("Error", QStringLiteral("File open error: %1\n%2").arg(load.SystemError).arg(quoted));
      return false;
    case FirmwareImageLoad::Status::Empty:
      Host.Hooks().ShowErrorBox("Error", "Image file is empty");
      return false;
    case FirmwareImageLoad::Status::TooLarge:
      // The component would refuse it in the same words.
      Host.Hooks().ShowErrorBox("Error", DeviceErrorText(MPU_ERR_IMAGE_TOO_LARGE, 0));
      return false;
    case FirmwareImageLoad::Status::ReadFailed:
      Host.Hooks().ShowErrorBox("Error", QStringLiteral("File read error: %1\n%2").arg(load.SystemError).arg(quoted));
      return false;
  }
  // Reached only for a status the switch does not name.
  return false;
}

void TFirmwarePage::SaveUploadedImage() {
  TAldraneMPU& mpu = Host.MPU();
  const std::uint8_t id = mpu.FirmwareUploadId();
  // Uploads whose id FirmwareUploadIsSaved refuses are not written to a file.
  if (!FirmwareUploadIsSaved(id)) return;
  // Take the image now: the component releases it when the connection is
  // reset, which may happen while the user chooses the file.
  const std::span<const std::uint8_t> uploaded = mpu.FirmwareUploadData();
  // At most the reported size is copied, and never more than the component's buffer holds.
  const std::vector<std::uint8_t> image(
      uploaded.begin(), uploaded.begin() + static_cast<long>(std::min<std::size_t>(mpu.FirmwareUploadSize(),
                                                                                   uploaded.size())));
  // Only the XMOS and audio board uploads have a strip option; any other upload is stripped.
  bool strip = true;
  if (id == Fw(FirmwareId::UsbAudio)) strip = chkStripXMOSImage->isChecked();
  else if (id == Fw(FirmwareId::AudioBoard)) strip = chkStripABMainImage->isChecked();

  const QString name = QString::fromStdString(DefaultFirmwareFileName(
      id, mpu.FirmwareUploadVerMajor(), mpu.FirmwareUploadVerMinor(), mpu.FirmwareUploadVerBuild()));
  QString start = StartFolder();
  // With a default name built from the id and version, the save dialog starts on that file in the
  // start folder; otherwise it starts in the folder alone.
  if (!name.isEmpty()) start = QDir(start).filePath(name + "." + kImageExtension);
  QString path = Host.Hooks().GetSaveFileName(kSaveTitle, start, kSaveFilter);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) {
    // The default extension; the file choice asked only about the name
    // without it.
    path += QStringLiteral(".") + kImageExtension;
    if (QFileInfo::exists(path) &&
        !Host.Hooks().AskYesNo("Confirm Save As",
                       QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName())))
      return;
  }
  RememberFolder(path);

  const std::size_t length = strip ? StrippedFirmwareLength(image) : image.size();
  // An image with nothing left after stripping is reported and not written.
  if (length == 0) {
    Host.Hooks().ShowInfoBox("Information", "Firmware image has zero length!");
    return;
  }
  std::string error;
  // Only the first length bytes are written, so stripped data never reaches the file.
  if (!SaveFirmwareImage(QFile::encodeName(path).toStdString(), std::span(image).first(length), error)) {
    Host.Hooks().ShowErrorBox("Error", QStringLiteral("File write error: %1\n\"%2\"")
                                   .arg(QString::fromLocal8Bit(error.c_str()), QDir::toNativeSeparators(path)));
    return;
  }
  Host.LogMessage(QStringLiteral("Firmware image saved to %1 (%2 bytes)").arg(QDir::toNativeSeparators(path)).arg(length));
}

// ---------------------------------------------------------------------------
// Buttons

void TFirmwarePage::UploadFirmware(std::uint8_t firmwareId) {
  TAldraneMPU& mpu = Host.MPU();
  // Requires an open connection; otherwise the click does nothing.
  if (mpu.ConnectionStatus() != csOpened) return;
  // The begin event opens the progress window.
  mpu.RequestFirmwareUpload(firmwareId, 0, csNone);
}

void TFirmwarePage::DownloadFirmware(std::uint8_t firmwareId) {
  TAldraneMPU& mpu = Host.MPU();
  if (mpu.ConnectionStatus() != csOpened) return;
  std::vector<std::uint8_t> image;
  QString path;
  // Each step can end the download without a request: cancelling the file choice, a failed load,
  // or cancelling the version dialog.
  if (!LoadImage(image, &path)) return;
  TGetVersionInfoDialog& version = *FGetVersionInfoDialog;
  // The version dialog is filled before it opens, from the file name or from the unit.
  ProposeVersion(firmwareId, path);
  if (version.exec() != QDialog::Accepted) return;
  // The image goes to the staging buffer for device 0 with the entered version cast to 16 bits; a
  // refused request shows the component's last error.
  if (!mpu.RequestFirmwareDownload(0, firmwareId, kStagingSource, csNone,
                                   static_cast<std::uint16_t>(version.VersionMajor()),
                                   static_cast<std::uint16_t>(version.VersionMinor()),
                                   static_cast<std::uint16_t>(version.VersionBuild()), image))
    ShowLastError(Host);
}

void TFirmwarePage::ProposeVersion(std::uint8_t firmwareId, const QString& path) {
  // A version in the file name wins; the proposal's text says where it came from.
  if (const auto v = FirmwareVersionFromFileName(path)) {
    FGetVersionInfoDialog->ProposeVersion(v->Major, v->Minor, v->Build,
                                          QStringLiteral("Proposed from the file name"));
    return;
  }
  TAldraneMPU& mpu = Host.MPU();
  // Otherwise the first entry the unit reports for this firmware id proposes its running version,
  // whatever its device; with neither, no version is proposed.
  for (std::uint32_t i = 0; i < mpu.FirmwareCount(); ++i) {
    const TMPUFirmwareInfo fw = mpu.FirmwareInfo(i);
    if (fw.FirmwareId != firmwareId) continue;
    FGetVersionInfoDialog->ProposeVersion(fw.VersionMajor, fw.VersionMinor, fw.VersionBuild,
                                          QStringLiteral("The MPU runs %1 now: enter the image's version")
                                              .arg(QString::fromStdString(FormatFirmwareVersion(fw))));
    return;
  }
}

void TFirmwarePage::DownloadConsoleFirmware() {
  TAldraneMPU& mpu = Host.MPU();
  if (mpu.ConnectionStatus() != csOpened) return;
  const int console = editFirmwareXferConsoleId->value();
  // The number is checked against the unit's console count at the click, not only against the spin
  // range; one outside it is logged, with no box.
  if (console < 1 || console > mpu.ConsoleCount()) {
    Host.LogMessage(QStringLiteral("Console #%1 is not in the console list (%2 consoles)")
                        .arg(console)
                        .arg(mpu.ConsoleCount()));
    return;
  }
  std::vector<std::uint8_t> image;
  // Console images get no version dialog and go down as version 0.0.0, which the programming stage
  // leaves out of its description.
  if (!LoadImage(image)) return;
  if (!mpu.RequestFirmwareDownload(static_cast<std::uint32_t>(console - 1), Fw(FirmwareId::Console), kStagingSource, csNone, 0,
                                   0, 0, image))
    ShowLastError(Host);
}

void TFirmwarePage::EditBoardTag(std::uint8_t boardId, std::uint8_t deviceId) {
  TAldraneMPU& mpu = Host.MPU();
  TEditBoardTagDialog& dialog = *FEditBoardTagDialog;
  // The tag is asked for first; its answer reaches the dialog through MPUReceiveBoardTagInfo.
  mpu.RequestBoardTag(boardId, deviceId);
  // Board and device must be set before exec: showEvent names the board from them, and
  // ShowBoardTag takes only tags matching them.
  dialog.SetBoardId(boardId);
  dialog.SetDeviceId(deviceId);
  if (dialog.exec() != QDialog::Accepted) return;
  const QDateTime when = dialog.TimeChecked();
  // The picked local time is handed over field by field to TimestampFromDateTime for the unit's
  // format.
  const LocalDateTime tested{when.date().year(), when.date().month(),   when.date().day(), when.time().hour(),
                             when.time().minute(), when.time().second(), 0};
  // All texts go as UTF-16 strings, already trimmed by the dialog; a refused write shows the
  // component's last error.
  if (!mpu.SetBoardTag(boardId, deviceId, dialog.SerialNumber().toStdU16String(),
                       dialog.HardwareRevision().toStdU16String(), dialog.ProductionBatch().toStdU16String(),
                       dialog.Manufacturer().toStdU16String(), dialog.QualityCheck().toStdU16String(),
                       TimestampFromDateTime(tested)))
    ShowLastError(Host);
}

void TFirmwarePage::MPUReceiveBoardTagInfo(const TMPUBoardTagMessage& Tag) {
  // Editing is allowed only while logged off, matching the unit's refusal of tags during a
  // session.
  FEditBoardTagDialog->ShowBoardTag(Tag, Host.MPU().SessionStatus() == ssLoggedOff);
}

// ---------------------------------------------------------------------------
// The transfer window

TdlgTransferProgress& TFirmwarePage::Dialog() const { return *FTransferProgressDialog; }

void TFirmwarePage::RefreshPage() { Host.MPU().RequestFirmwareVersions(); }

void TFirmwarePage::FirmwareTransferBegun(FirmwareTransferKind kind) {
  const int k = KindIndex(kind);
  // The stage is set synchronously, before any later event of the same transfer can run; only
  // opening the window waits for the queued call, which captures the kind by value.
  TransferBegun(k);
  // The modal progress dialog must not run inside the component's event.
  QMetaObject::invokeMethod(this, [this, k] { WMFirmwareTransfer(k); }, Qt::QueuedConnection);
}

void TFirmwarePage::SetProgrammingStallTimeout(int milliseconds) {
  // The same value sets the timer and is the silence ProgrammingStalled measures against.
  FStallTimeoutMs = milliseconds;
  FProgrammingWatchdog->setInterval(milliseconds);
}

// Every programming report moves the deadline; only the clock is read here,
// the timer is set again when it runs out.
void TFirmwarePage::ProgrammingReported() { FLastProgramReport.start(); }

// The unit's answers can overtake the posted WM_FIRMWARE_TRANSFER (the
// component handles all answers waiting before the message loop goes on),
// so the window is prepared here, in the Begin event, and the events update
// it whether it is open yet or not. The message only opens it, and only for
// a transfer that has not already ended.
void TFirmwarePage::TransferBegun(int kind) {
  TAldraneMPU& mpu = Host.MPU();
  TdlgTransferProgress& dialog = Dialog();
  switch (static_cast<FirmwareTransferKind>(kind)) {
    case FirmwareTransferKind::Upload:
      dialog.SetCaptionText("F I R M W A R E   U P L O A D");
      dialog.SetStatusText("Transfering firmware from MPU to PC...");
      dialog.SetTransferSize(mpu.FirmwareUploadBlockCount());
      // Abort marks the transfer terminated before asking the unit to stop, so the progress and
      // end answers that follow are ignored and nothing is saved.
      dialog.SetOnTerminate([this](TdlgTransferProgress& d) {
        d.SetTerminated(true);
        Host.MPU().AbortFirmwareUpload();
      });
      break;
    case FirmwareTransferKind::Download:
      dialog.SetCaptionText("F I R M W A R E   D O W N L O A D");
      dialog.SetStatusText("Transfering firmware from PC to MPU. Please wait...");
      dialog.SetTransferSize(mpu.FirmwareDownloadBlockCount());
      dialog.SetOnTerminate([this](TdlgTransferProgress& d) {
        d.SetTerminated(true);
        TAldraneMPU& unit = Host.MPU();
        // A successful abort, or one failing for any other reason, leaves the transfer terminated;
        // only a refusal because programming already runs reverses it.
        if (unit.AbortFirmwareDownload() || unit.LastError() != MPU_ERR_PROGRAMMING_RUNNING) return;
        // The image went to the unit and its programming was asked for:
        // that cannot be taken back, and the window stays to show it.
        d.SetTerminated(false);
        ProgrammingCannotBeAborted();
      });
      // Programming of this download has not been asked for yet.
      Stage(KindIndex(FirmwareTransferKind::Programming)) = TStage::Idle;
      break;
    case FirmwareTransferKind::Programming: {
      const TMPUFirmwareXferControl& p = mpu.FirmwareProgramControl();
      // This description names the programming in the log and in the final success or failure
      // messages.
      FProgrammingWhat = FirmwareWhat(p.FirmwareId, p.DeviceId);
      // A console image is downloaded without a version.
      if (p.FirmwareMajor != 0 || p.FirmwareMinor != 0 || p.FirmwareBuild != 0)
        FProgrammingWhat += QStringLiteral(", version ") +
                            QString::fromStdString(FormatFirmwareVersion(p.FirmwareMajor, p.FirmwareMinor,
                                                                         p.FirmwareBuild));
      Host.LogMessage(QStringLiteral("Programming %1 into flash (%2 blocks)")
                          .arg(FProgrammingWhat)
                          .arg(p.BlockCount));
      dialog.SetCaptionText("F I R M W A R E   P R O G R A M M I N G");
      dialog.SetStatusText("Initialized");
      dialog.SetProgress(0);
      dialog.SetTransferSize(mpu.FirmwareProgramBlockCount());
      // Programming cannot be aborted.
      dialog.SetOnTerminate(nullptr);
      // The silence clock restarts before the watchdog, so the first check counts from the begin
      // event.
      ProgrammingReported();
      FProgrammingWatchdog->start(FStallTimeoutMs);
      break;
    }
    default:
      // An unknown kind leaves the dialog and every stage untouched.
      return;
  }
  // Clears the waiting display that the erase of an earlier programming may have left on.
  dialog.SetWaiting(false);
  // A new transfer: an abort of the one before no longer counts.
  dialog.SetTerminated(false);
  // Running is the stage WMFirmwareTransfer and TransferEnded test for.
  Stage(kind) = TStage::Running;
}

// Runs after the begin event has returned and decides from the stages as they are then, which
// later answers may already have moved.
void TFirmwarePage::WMFirmwareTransfer(int kind) {
  TdlgTransferProgress& dialog = Dialog();
  // A transfer that ended with the connection has nothing to show.
  if (Host.MPU().ConnectionStatus() != csOpened) return;
  const TStage programming = Stage(KindIndex(FirmwareTransferKind::Programming));
  switch (static_cast<FirmwareTransferKind>(kind)) {
    case FirmwareTransferKind::Upload: {
      // An upload that already ended is saved at once.
      const TStage stage = Stage(kind);
      if (stage == TStage::Running) {
        // A running upload opens the window unless it is already open; only an Accepted close, set
        // by the end event, saves the image, while Abort or an error saves nothing.
        if (dialog.isVisible() || dialog.exec() != QDialog::Accepted) return;
      } else if (stage != TStage::Ended) {
        // An upload that failed or never began has nothing to save.
        return;
      }
      SaveUploadedImage();
      return;
    }
    case FirmwareTransferKind::Download: {
      // The same window shows the programming that follows the download.
      const TStage stage = Stage(kind);
      // A download that already ended still opens the window, as its programming follows in it;
      // Idle or Failed opens nothing.
      if (stage != TStage::Running && stage != TStage::Ended) return;
      // Programming that already ended or failed leaves nothing to watch, so the window stays
      // shut.
      if (programming == TStage::Ended || programming == TStage::Failed) return;
      if (!dialog.isVisible()) dialog.exec();
      return;
    }
    case FirmwareTransferKind::Programming:
      // The programming message opens the window only when the download's window is not already
      // showing it.
      if (programming == TStage::Running && !dialog.isVisible()) dialog.exec();
      return;
  }
}

// ---------------------------------------------------------------------------
// Transfer events. Once the user aborted, the events of that transfer change
// nothing: an aborted upload is not saved and an aborted download is never
// programmed, whatever the unit still answers.

void TFirmwarePage::ShowTransferProgress(std::uint32_t BlockId) {
  // After an abort the bar stops moving, whatever blocks the unit still reports.
  if (!Dialog().Terminated()) Dialog().SetTransfered(BlockId);
}

bool TFirmwarePage::TransferEnded(int kind) {
  // The unit answers an abort as if the transfer had finished, and the
  // component aborts a download that failed: such an end does not count.
  TStage& stage = Stage(kind);
  // Only the first end of a running, unaborted transfer counts: a second end finds the stage Ended
  // and returns false.
  if (Dialog().Terminated() || stage != TStage::Running) return false;
  stage = TStage::Ended;
  return true;
}

void TFirmwarePage::MPUFirmwareUploadProgress(std::uint32_t BlockId) { ShowTransferProgress(BlockId); }

void TFirmwarePage::MPUFirmwareUploadEnd() {
  if (!TransferEnded(KindIndex(FirmwareTransferKind::Upload))) return;
  // A window that is not open yet is not needed: the stage Ended makes the queued message save at
  // once.
  if (Dialog().isVisible()) Dialog().SetModalResult(QDialog::Accepted);
}

void TFirmwarePage::MPUFirmwareDownloadProgress(std::uint32_t BlockId) { ShowTransferProgress(BlockId); }

void TFirmwarePage::MPUFirmwareDownloadEnd() {
  if (!TransferEnded(KindIndex(FirmwareTransferKind::Download))) return;
  TAldraneMPU& mpu = Host.MPU();
  // Programming is asked for with the id and device of the download that just ended, from the same
  // staging buffer.
  mpu.RequestFirmwareProgramming(mpu.FirmwareDownloadId(), mpu.FirmwareDownloadDeviceId(), kStagingSource);
  // From here on Abort would stop nothing: the unit programs the image.
  if (mpu.FirmwareProgramRequested()) ProgrammingCannotBeAborted();
}

void TFirmwarePage::ProgrammingCannotBeAborted() {
  TdlgTransferProgress& dialog = Dialog();
  // Without a terminate handler Abort no longer stops anything; the status and the cancel hint say
  // why.
  dialog.SetOnTerminate(nullptr);
  dialog.SetStatusText(kProgrammingRequestedText);
  dialog.SetCancelHint(kProgrammingRequestedText);
}

void TFirmwarePage::MPUFirmwareProgramInterrupted(std::uint8_t aFirmwareId, std::uint8_t aDeviceId) {
  TMPUFirmwareInfo now;
  const FirmwareKind* kind = FindFirmwareKind(aFirmwareId);
  // Unknown ids are named by number; a console adds its one-based number.
  QString module = kind ? QString::fromUtf8(kind->Name.data(), static_cast<qsizetype>(kind->Name.size()))
                        : QStringLiteral("firmware %1").arg(aFirmwareId);
  if (aFirmwareId == Fw(FirmwareId::Console)) module += QStringLiteral(" of console %1").arg(aDeviceId + 1);
  // The unit is asked what it reports for this module now, the only clue to the outcome.
  const QString version =
      Host.MPU().GetFirmwareInfo(aFirmwareId, aDeviceId, now)
          ? QStringLiteral("The MPU now reports version %1 for the %2.")
                .arg(QString::fromStdString(FormatFirmwareVersion(now)), module)
          : QStringLiteral("The MPU does not report the %1 now.").arg(module);
  // Posted, so the box opens after this event has returned.
  PostErrorBox(QStringLiteral("Firmware programming was interrupted: the connection to the MPU was lost while "
                              "it programmed the %1, and its outcome is unknown.\n%2")
                   .arg(module, version));
}

void TFirmwarePage::MPUFirmwareTransferError(int ErrorId) {
  // Only a running upload or download fails here; the programming stage moves only through its own
  // end and error events.
  for (const auto kind : {FirmwareTransferKind::Upload, FirmwareTransferKind::Download})
    if (Stage(KindIndex(kind)) == TStage::Running) Stage(KindIndex(kind)) = TStage::Failed;
  // An aborted window is already closing, so only a live one is closed with Rejected, which saves
  // and programs nothing.
  if (!Dialog().Terminated() && Dialog().isVisible()) Dialog().SetModalResult(QDialog::Rejected);
  ShowFirmwareError(ErrorId);
}

void TFirmwarePage::MPUFirmwareProgramErase() {
  // Erasing counts as a report for the watchdog even after an abort.
  ProgrammingReported();
  TdlgTransferProgress& dialog = Dialog();
  if (dialog.Terminated()) return;
  dialog.SetCaptionText("Firmware Programming");
  dialog.SetStatusText("Stage 1/2: Erasing Flash ROM. Please wait...");
  // During the erase there is nothing to abort and no block count, so the dialog waits without
  // progress.
  dialog.SetOnTerminate(nullptr);
  dialog.SetWaiting(true);
}

void TFirmwarePage::MPUFirmwareProgramProgress(std::uint32_t BlockId) {
  ProgrammingReported();
  TdlgTransferProgress& dialog = Dialog();
  if (dialog.Terminated()) return;
  // Block 0 starts the second stage and resets the bar; later blocks move it.
  if (BlockId == 0) {
    dialog.SetCaptionText("Firmware Programming Progress");
    dialog.SetStatusText("Stage 2/2: Programming Flash ROM. Please wait...");
    dialog.SetProgress(0);
    dialog.SetWaiting(false);
  } else {
    dialog.SetTransfered(BlockId);
  }
}

void TFirmwarePage::MPUFirmwareProgramEnd() {
  FProgrammingWatchdog->stop();
  // Ended keeps a still-queued WMFirmwareTransfer from opening the window.
  Stage(KindIndex(FirmwareTransferKind::Programming)) = TStage::Ended;
  if (Dialog().isVisible() && !Dialog().Terminated()) Dialog().SetModalResult(QDialog::Accepted);
  // The versions are asked for at once so the labels show what was programmed.
  Host.MPU().RequestFirmwareVersions();
  Host.LogMessage("Firmware programmed: " + FProgrammingWhat);
  PostInfoBox(QStringLiteral("Firmware successfully programmed\n\n") + FProgrammingWhat);
}

void TFirmwarePage::MPUFirmwareProgramError(int ErrorId) {
  FProgrammingWatchdog->stop();
  Stage(KindIndex(FirmwareTransferKind::Programming)) = TStage::Failed;
  if (Dialog().isVisible() && !Dialog().Terminated()) Dialog().SetModalResult(QDialog::Rejected);
  // The error id is shown as two upper-case hex digits: 10 gives "0A". Without a description from
  // a begin event the log says "firmware".
  Host.LogMessage(QStringLiteral("Firmware programming failed (error %1): %2")
                      .arg(QStringLiteral("%1").arg(ErrorId, 2, 16, QChar('0')).toUpper())
                      .arg(FProgrammingWhat.isEmpty() ? QStringLiteral("firmware") : FProgrammingWhat));
  ShowFirmwareError(ErrorId);
}

void TFirmwarePage::ProgrammingStalled() {
  TdlgTransferProgress& dialog = Dialog();
  // Only a running programming is watched; its end or error stops the timer as well.
  if (Stage(KindIndex(FirmwareTransferKind::Programming)) != TStage::Running) return;
  const qint64 silent = FLastProgramReport.elapsed();
  // The timer may run out while reports keep arriving; it then runs again for the rest of the
  // span: with 30000 ms and a report 12000 ms ago, it waits 18000 ms more.
  if (silent < FStallTimeoutMs) {
    FProgrammingWatchdog->start(static_cast<int>(FStallTimeoutMs - silent));
    return;
  }
  // Past the deadline the watchdog is not started again for this programming; closing is offered
  // only for an open window of an unaborted programming on a live connection.
  if (!dialog.isVisible() || dialog.Terminated() || Host.MPU().ConnectionStatus() != csOpened) return;
  // The span is shown in seconds without trailing zeros: 30000 ms gives "30", 2500 gives "2.5".
  const QString seconds = QString::number(FStallTimeoutMs / 1000.0);
  Host.LogMessage(QStringLiteral("No firmware programming report from the MPU for %1 s: the progress window may be "
                                 "closed, the MPU may still finish")
                      .arg(seconds));
  dialog.AllowClose(QStringLiteral("No report from the MPU for %1 s. Close this window or keep waiting.").arg(seconds));
}

void TFirmwarePage::ShowFirmwareError(int ErrorId) {
  // Error id 0 means no error, and no box is shown.
  if (ErrorId == 0) return;
  // The message is built from the error id and the unit's current programming block id.
  PostErrorBox(QString::fromStdString(
      FirmwareErrorMessage(static_cast<std::uint8_t>(ErrorId), Host.MPU().FirmwareProgramBlockId())));
}

// Boxes are modal: they wait until the device event that caused them has
// returned.
void TFirmwarePage::PostErrorBox(const QString& text) {
  // The text is captured by value, as the box opens after this method returns.
  QMetaObject::invokeMethod(this, [this, text] { Host.Hooks().ShowErrorBox("Error", text); }, Qt::QueuedConnection);
}

void TFirmwarePage::PostInfoBox(const QString& text) {
  // Works as PostErrorBox does, for an information box.
  QMetaObject::invokeMethod(this, [this, text] { Host.Hooks().ShowInfoBox("Information", text); }, Qt::QueuedConnection);
}

}  // namespace mpu::pages
