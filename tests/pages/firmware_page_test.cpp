// The Firmware page against the simulated unit, through the main window's
// hooks: uploads saved to files, downloads with their version, programming,
// aborts, firmware errors, console downloads, board tags, the version
// labels and the enabling of the buttons. Modal windows are answered from
// timers, which also run inside their loops.
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "fixtures/unit_profiles.h"
#include "pages/firmware/edit_board_tag_dialog.h"
#include "pages/firmware/get_version_info_dialog.h"
#include "pages/firmware/transfer_progress_dialog.h"
#include "pages/firmware/firmware_page.h"
#include "pages/kit/disabled_reason.h"
#include "pages/window/main_form.h"
#include "protocol/opcodes.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

using namespace std::chrono_literals;
using test::Pump;
using test::WaitFor;
using Bytes = std::vector<std::uint8_t>;

// Firmware ids passed to the simulated unit's FirmwareImage and compared with FirmwareDownloadId.
constexpr std::uint8_t kXMOS = 0x11;
constexpr std::uint8_t kABMain = 0x21;
constexpr std::uint8_t kConsole = 0x41;

// ---------------------------------------------------------------------------
// A driver between the component and the simulated unit that notes the
// opcode of every command frame the host writes.

class OpcodeLog {
 public:
  // Adds under the lock, so Count can be read from the test while the device is still recording
  // writes.
  void Add(std::uint8_t op) {
    std::lock_guard lock(mutex_);
    ops_.push_back(op);
  }
  int Count(std::uint8_t op) const {
    std::lock_guard lock(mutex_);
    // Counts every recorded occurrence since the log was made. Make creates a fresh log, so counts
    // start from zero in each fixture but add up across the cases of one test.
    return static_cast<int>(std::count(ops_.begin(), ops_.end(), op));
  }

 private:
  // Mutable so that the const Count can still take the lock.
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> ops_;
};

// Forwards every call to the wrapped device unchanged; only WritePipe also records something.
class RecordingDevice : public usb::UsbDevice {
 public:
  RecordingDevice(std::unique_ptr<usb::UsbDevice> inner, std::shared_ptr<OpcodeLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  std::optional<std::uint8_t> QueryDeviceSpeed() override { return inner_->QueryDeviceSpeed(); }
  bool SetCurrentAlternateSetting(std::uint8_t s) override { return inner_->SetCurrentAlternateSetting(s); }
  std::optional<usb::PipeInfo> QueryPipe(std::uint8_t s, std::uint8_t i) override { return inner_->QueryPipe(s, i); }
  bool SetPipeTransferTimeout(std::uint8_t p, std::uint32_t ms) override {
    return inner_->SetPipeTransferTimeout(p, ms);
  }
  usb::TransferResult WritePipe(std::uint8_t pipe, std::span<const std::uint8_t> data) override {
    // Only writes to the control-out pipe are logged, and only their first byte, as the opcode. An
    // empty write is skipped so that data[0] is never read from an empty span.
    if (pipe == usb::kPipeControlOut && !data.empty()) log_->Add(data[0]);
    return inner_->WritePipe(pipe, data);
  }
  usb::TransferResult ReadPipe(std::uint8_t pipe, std::span<std::uint8_t> buffer) override {
    return inner_->ReadPipe(pipe, buffer);
  }
  bool AbortPipe(std::uint8_t pipe) override { return inner_->AbortPipe(pipe); }
  bool FlushPipe(std::uint8_t pipe) override { return inner_->FlushPipe(pipe); }
  std::string LastProblem() const override { return inner_->LastProblem(); }

 private:
  std::unique_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<OpcodeLog> log_;
};

// Wraps each device it opens, so every connection writes into the same shared OpcodeLog.
class RecordingDriver : public usb::UsbDriver {
 public:
  RecordingDriver(std::shared_ptr<usb::UsbDriver> inner, std::shared_ptr<OpcodeLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  bool Loaded() const override { return inner_->Loaded(); }
  std::optional<usb::LibraryVersion> GetVersion() override { return inner_->GetVersion(); }
  int ExpectedMajorVersion() const override { return inner_->ExpectedMajorVersion(); }
  std::optional<std::vector<usb::DeviceListEntry>> ListDevices() override { return inner_->ListDevices(); }
  std::unique_ptr<usb::UsbDevice> Open(const usb::DeviceListEntry& entry) override {
    auto device = inner_->Open(entry);
    // A failed open is passed on as null without being wrapped.
    if (!device) return nullptr;
    return std::make_unique<RecordingDevice>(std::move(device), log_);
  }
  std::string LastOpenProblem() const override { return inner_->LastOpenProblem(); }

 private:
  std::shared_ptr<usb::UsbDriver> inner_;
  std::shared_ptr<OpcodeLog> log_;
};

// ---------------------------------------------------------------------------

class FirmwarePageTest : public ::testing::Test {
 protected:
  void SetUp() override { Make({}); }

  // Calls TearDown first, so a test can call Make again with its own configuration after SetUp
  // built the default one.
  void Make(sim::SimulatorConfig config) {
    TearDown();
    config.MeteringInterval = 0ms;
    // The defaults are replaced only when a field still equals its default. A test that sets
    // ProgramEraseTime to one hour keeps it, while an untouched field becomes 20 ms.
    if (config.ProgramEraseTime == sim::SimulatorConfig{}.ProgramEraseTime) config.ProgramEraseTime = 20ms;
    if (config.ProgramBlockTime == sim::SimulatorConfig{}.ProgramBlockTime) config.ProgramBlockTime = 0ms;
    // The unit is shared between the driver chain and the test, which reads its FirmwareImage and
    // can Unplug or Replug it.
    unit = std::make_shared<sim::SimulatedMpu>(config);
    opcodes = std::make_shared<OpcodeLog>();
    // Frames go from the window through RecordingDriver to SimulatedDriver and then to the unit,
    // so every opcode the page sends is counted.
    form = test::TToolWindow(
        std::make_shared<RecordingDriver>(std::make_shared<usb::SimulatedDriver>(unit), opcodes),
        test::UniqueIPCServerNames());
    // These hooks stand in for modal boxes: error and info texts are recorded, and no window is
    // opened.
    form->ShowErrorBox = [this](const QString&, const QString& text) { errorBoxes << text; };
    form->ShowInfoBox = [this](const QString&, const QString& text) { infoBoxes << text; };
    // Every yes/no question is recorded and answered No unless a test replaces the hook.
    form->AskYesNo = [this](const QString&, const QString& text) {
      questions << text;
      return false;
    };
    // File choices return whatever openAnswer or saveAnswer holds when the dialog would open, so
    // tests set them before clicking. An empty answer acts as a cancelled choice.
    form->GetOpenFileName = [this](const QString& title, const QString& start, const QString& filter) {
      openRequests << QStringList{title, start, filter};
      return openAnswer;
    };
    form->GetSaveFileName = [this](const QString& title, const QString& start, const QString& filter) {
      saveRequests << QStringList{title, start, filter};
      return saveAnswer;
    };
    // The first eleven characters of each log line are dropped before recording, so tests match
    // the rest with startsWith and filter.
    QObject::connect(form.get(), &TMainForm::LogLine, [this](const QString& line) { logLines << line.mid(11); });
    page = form->PageOf<TFirmwarePage>();
    dialog = form->PageOf<TdlgTransferProgress>();
    // A title is recorded only when it differs from the last one recorded, so titles lists the
    // stages in order without repeats.
    QObject::connect(dialog, &QWidget::windowTitleChanged, [this](const QString& title) {
      if (titles.isEmpty() || titles.back() != title) titles << title;
    });
    form->show();
    form->PageControl()->setCurrentIndex(TMainForm::pgFirmware);
    Control<QPushButton>(form, "btnConnect")->click();
    // The test waits until the connection is open and the XMOS label has left kNoVersion, so every
    // test starts with the unit's versions shown.
    ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
    ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(page, "lblFirmwareVersionXMOS")->text() != TFirmwarePage::kNoVersion; }));
    // No test may hang in a modal window: after a while every dialog is
    // closed and the test fails.
    safety = std::make_unique<QTimer>();
    // A QTimer also fires inside a dialog's nested event loop. Rejecting every visible dialog
    // makes each exec return, so the test fails instead of hanging.
    safety->setSingleShot(true);
    QObject::connect(safety.get(), &QTimer::timeout, [this] {
      ADD_FAILURE() << "a modal window was still open";
      for (QDialog* d : form->findChildren<QDialog*>())
        if (d->isVisible()) d->done(QDialog::Rejected);
    });
    // 20 seconds for the whole test, longer than any single WaitFor used below.
    safety->start(20000);
  }

  // Pollers go first, so no timer callback runs while the window is being destroyed. MPU
  // deactivation comes before the reset of form. The null check lets Make call this before any
  // window exists.
  void TearDown() override {
    pollers.clear();
    safety.reset();
    if (form) form->MPU().SetActive(false);
    form.reset();
  }

  // Runs `step` every few milliseconds, inside modal loops too, until it
  // returns true.
  void Poll(std::function<bool()> step) {
    // The timer lives in pollers until TearDown, so the raw pointer t in the lambda refers to a
    // live timer. A stopped poller stays stopped.
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [t, step] {
      if (step()) t->stop();
    });
    // A 2 ms interval; several pollers may run at once, and each stops itself.
    t->start(2);
    pollers.push_back(std::move(timer));
  }

  // Answers the next version question.
  void AnswerVersion(int major, int minor, int build, bool proceed = true) {
    // Must be armed before the click that opens the version dialog, because that dialog runs
    // modally and the poller then acts from inside its loop.
    Poll([=, this] {
      TGetVersionInfoDialog* v = form->PageOf<TGetVersionInfoDialog>();
      if (!v->isVisible()) return false;
      // The starting values and their origin line are saved before they are overwritten, so tests
      // can check what the dialog proposed.
      versionStart = {v->VersionMajor(), v->VersionMinor(), v->VersionBuild()};
      versionOrigin = Control<QLabel>(v, "lblVersionOrigin")->text();
      Control<QSpinBox>(v, "editVersionMajor")->setValue(major);
      Control<QSpinBox>(v, "editVersionMinor")->setValue(minor);
      Control<QSpinBox>(v, "editVersionBuild")->setValue(build);
      (proceed ? Control<QPushButton>(v, "btnOk") : Control<QPushButton>(v, "btnCancel"))->click();
      return true;
    });
  }

  // A failed open is only a non-fatal expectation; the path is returned anyway.
  QString WriteFile(const QString& name, const Bytes& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }
  static Bytes ReadFile(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as empty, so a comparison with expected bytes fails
    // instead of crashing.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    return Bytes(all.begin(), all.end());
  }
  static Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    // Deterministic bytes: seed 3 gives 3 at i=0 and 16 at i=1. At i=256 it gives 3+3328+1 = 4 mod
    // 256, so the i>>8 term shifts each 256-byte page and the pattern does not repeat every 256
    // bytes.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
    return b;
  }

  // Downloads `image` through the button with the version given and waits
  // until programming reported its end.
  void DownloadAndProgram(QPushButton* button, const Bytes& image, int major, int minor, int build) {
    // The order matters: the file answer and the version answer have to be in place before the
    // click that opens both.
    openAnswer = WriteFile("download.bin", image);
    AnswerVersion(major, minor, build);
    // The info-box count is taken before the click, so only a new box, or any error box, ends the
    // wait.
    const qsizetype before = infoBoxes.size();
    button->click();
    ASSERT_TRUE(WaitFor([&] { return infoBoxes.size() > before || !errorBoxes.isEmpty(); }, 10000));
    // These ASSERTs only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join(" / ").toStdString();
    ASSERT_TRUE(infoBoxes.back().startsWith("Firmware successfully programmed\n\n")) << infoBoxes.back().toStdString();
  }

  // The unit's flash image as an upload delivers it: whole blocks, the
  // last one padded with 0xFF.
  Bytes Padded(Bytes image) const {
    // The block size is the packet size less 64; 512-byte packets give 448.
    const std::size_t block = form->MPU().DataPacketSize() - 64;
    // The size is rounded up to whole blocks with 0xFF: 1000 bytes in 448-byte blocks gives
    // (1000+447)/448 = 3 blocks, so 344 bytes of 0xFF are added. An empty image stays empty.
    image.resize((image.size() + block - 1) / block * block, 0xFF);
    return image;
  }

  // Clicks Abort (through a zero timer, after the event) once `blocks`
  // blocks went by.
  void AbortAfter(TAldraneMPU::TBlockEvent& event, std::uint32_t blocks) {
    // The existing handler is copied, chained and still called first, so the page's own progress
    // handling goes on.
    auto previous = event;
    event = [this, previous, blocks](TAldraneMPU& m, std::uint32_t b) {
      previous(m, b);
      // Only the block count equal to `blocks` posts the click, so it happens once. The zero timer
      // runs after the event returns, and with dialog as its context the click is dropped if the
      // dialog is destroyed first.
      if (b == blocks) QTimer::singleShot(0, dialog, [this] { Control<QPushButton>(dialog, "btnCancel")->click(); });
    };
  }

  std::shared_ptr<sim::SimulatedMpu> unit;
  std::shared_ptr<OpcodeLog> opcodes;
  test::TToolWindow form;
  TFirmwarePage* page = nullptr;
  TdlgTransferProgress* dialog = nullptr;
  std::unique_ptr<QTimer> safety;
  std::vector<std::unique_ptr<QTimer>> pollers;
  // One temporary folder per fixture holds every file the tests write or save.
  QTemporaryDir dir;
  // Texts recorded by the hooks and the log connection; tests clear them where they count per
  // case.
  QStringList errorBoxes, infoBoxes, questions, logLines, titles;
  QList<QStringList> openRequests, saveRequests;
  // Answers returned by the file-dialog hooks, read when those hooks run.
  QString openAnswer, saveAnswer;
  // Where the last version question started, and the line that says why.
  std::optional<std::array<int, 3>> versionStart;
  // The text of lblVersionOrigin when the last version dialog opened.
  QString versionOrigin;
};

TEST_F(FirmwarePageTest, VersionLabelsFollowTheUnitAndResetWhenClosed) {
  const struct {
    QLabel* label;
    const char* version;
  } labels[] = {
      {Control<QLabel>(page, "lblFirmwareVersionHostMain"), "1.42.0031"},   {Control<QLabel>(page, "lblFirmwareVersionHostSub"), "1.07.0012"},
      {Control<QLabel>(page, "lblFirmwareVersionXMOS"), "2.11.0104"},       {Control<QLabel>(page, "lblFirmwareVersionABMain"), "3.05.0220"},
      {lblFirmwareVersionConsoleMain(*page, 0), "1.18.0042"}, {lblFirmwareVersionConsoleMain(*page, 1), "1.18.0042"},
      {lblFirmwareVersionConsoleMain(*page, 2), "00.00.0000"}, {Control<QLabel>(page, "lblFirmwareVersionMIC58"), "00.00.0000"},
      {Control<QLabel>(page, "lblFirmwareVersionAoIP"), "00.00.0000"},
  };
  // Each label shows the version the simulated unit reports. The object name in the message tells
  // which label failed.
  for (const auto& l : labels) EXPECT_EQ(l.label->text(), l.version) << l.label->objectName().toStdString();

  Control<QPushButton>(form, "btnDisconnect")->click();
  ASSERT_EQ(form->MPU().ConnectionStatus(), csClosed);
  // After Disconnect, every label, including those that showed a version, is back to "00.00.0000".
  for (const auto& l : labels) EXPECT_EQ(l.label->text(), "00.00.0000") << l.label->objectName().toStdString();
}

TEST_F(FirmwarePageTest, ButtonsFollowConnectionAndSession) {
  // Two consoles are shown, so the tag buttons of consoles 0 and 1 take part in the checks.
  page->ShowConsoleCount(2);
  // Uploads have their own flag because a session disables downloads and tag editing but leaves
  // uploads enabled. The MIC58 buttons are disabled in every state.
  auto expect = [&](bool uploads, bool downloadsAndTags, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(Control<QPushButton>(page, "btnABUploadFirmware")->isEnabled(), uploads);
    EXPECT_EQ(Control<QPushButton>(page, "btnXMOSUploadFirmware")->isEnabled(), uploads);
    for (QWidget* w : std::initializer_list<QWidget*>{
             Control<QPushButton>(page, "btnABDownloadFirmware"), Control<QPushButton>(page, "btnXMOSDownloadFirmware"), Control<QPushButton>(page, "btnConsoleDownloadFirmware"),
             Control<QPushButton>(page, "btnEditTagInfoHostBoard"), Control<QPushButton>(page, "btnEditTagInfoXMOSBoard"), Control<QPushButton>(page, "btnEditTagInfoAudioBoard"),
             btnEditTagInfoConsole(*page, 0), btnEditTagInfoConsole(*page, 1)})
      EXPECT_EQ(w->isEnabled(), downloadsAndTags) << w->objectName().toStdString();
    EXPECT_FALSE(Control<QPushButton>(page, "btnMIC58UploadFirmware")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(page, "btnMIC58DownloadFirmware")->isEnabled());
  };
  expect(true, true, "open, no session");
  ASSERT_TRUE(form->MPU().BeginSession());
  ASSERT_TRUE(WaitFor([&] { return form->MPU().SessionStatus() == ssLoggedOn; }));
  expect(true, false, "session");
  // A button disabled by the session says so, and how to end it.
  EXPECT_TRUE(ToolTipText(Control<QPushButton>(page, "btnABDownloadFirmware")).contains("a session is open"))
      << ToolTipText(Control<QPushButton>(page, "btnABDownloadFirmware")).toStdString();
  EXPECT_TRUE(ToolTipText(Control<QPushButton>(page, "btnEditTagInfoHostBoard")).contains("Logoff"));
  // The upload button's tooltip either is empty or has no "Disabled" reason, because an open
  // session does not disable uploads.
  EXPECT_TRUE(ToolTipText(Control<QPushButton>(page, "btnABUploadFirmware")).isEmpty() ||
              !ToolTipText(Control<QPushButton>(page, "btnABUploadFirmware")).contains("Disabled"));
  ASSERT_TRUE(form->MPU().EndSession());
  ASSERT_TRUE(WaitFor([&] { return form->MPU().SessionStatus() == ssLoggedOff; }));
  expect(true, true, "session ended");
  Control<QPushButton>(form, "btnDisconnect")->click();
  expect(false, false, "closed");
  // Once the connection is closed, both upload and download buttons explain this with
  // kNotConnectedReason.
  for (QWidget* w : std::initializer_list<QWidget*>{Control<QPushButton>(page, "btnABUploadFirmware"), Control<QPushButton>(page, "btnABDownloadFirmware")})
    EXPECT_TRUE(ToolTipText(w).contains(kNotConnectedReason)) << ToolTipText(w).toStdString();
  EXPECT_TRUE(DisabledReason(Control<QPushButton>(page, "btnMIC58UploadFirmware")).contains("not offered"));
}

TEST_F(FirmwarePageTest, ConsoleCountShowsTheConsoleGroups) {
  for (int count = 0; count <= 4; ++count) {
    SCOPED_TRACE(count);
    page->ShowConsoleCount(count);
    // Group 0 is always visible, but its tag button is enabled only from a count of 1.
    EXPECT_EQ(btnEditTagInfoConsole(*page, 0)->isEnabled(), count >= 1);
    EXPECT_TRUE(grpConsole(*page, 0)->isVisibleTo(page));
    for (int i = 1; i < 4; ++i) {
      // Groups 1 to 3 are shown when count > i: count 2 shows groups 0 and 1 and hides groups 2
      // and 3.
      EXPECT_EQ(grpConsole(*page, i)->isVisibleTo(page), count > i) << i;
      EXPECT_EQ(btnEditTagInfoConsole(*page, i)->isEnabled(), count > i) << i;
    }
  }
  // With every console shown the page still fits the window's page area.
  const QSize least = page->minimumSizeHint();
  EXPECT_LE(least.width(), 1240);
  EXPECT_LE(least.height(), 600);
}

TEST_F(FirmwarePageTest, UploadIsSavedWithOrWithoutTrailingFF) {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const struct {
    QPushButton* button;
    QCheckBox* strip;
    bool stripped;
    std::uint8_t firmwareId;
    const char* defaultName;
  } cases[] = {
      {Control<QPushButton>(page, "btnXMOSUploadFirmware"), Control<QCheckBox>(page, "chkStripXMOSImage"), true, kXMOS, "XMOS_FIRMWARE_V2_11_build_104.bin"},
      {Control<QPushButton>(page, "btnXMOSUploadFirmware"), Control<QCheckBox>(page, "chkStripXMOSImage"), false, kXMOS, "XMOS_FIRMWARE_V2_11_build_104.bin"},
      {Control<QPushButton>(page, "btnABUploadFirmware"), Control<QCheckBox>(page, "chkStripABMainImage"), false, kABMain, "ABMAIN_FIRMWARE_V3_5_build_220.bin"},
      {Control<QPushButton>(page, "btnABUploadFirmware"), Control<QCheckBox>(page, "chkStripABMainImage"), true, kABMain, "ABMAIN_FIRMWARE_V3_5_build_220.bin"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaultName + std::string(c.stripped ? " stripped" : " whole"));
    c.strip->setChecked(c.stripped);
    // The post-increment means the first case saves to upload0 and leaves n at 1. The check below
    // expects the documents folder for that case and the test folder for the later ones.
    saveAnswer = dir.filePath(QStringLiteral("upload%1.bin").arg(n++));
    // The title is emptied first, so the upload's title causes a change signal even if it matches
    // the previous one. Then titles holds only this upload's titles.
    dialog->setWindowTitle({});
    titles.clear();
    const qsizetype asked = saveRequests.size();
    c.button->click();
    ASSERT_TRUE(WaitFor([&] { return saveRequests.size() > asked; }, 10000));
    EXPECT_EQ(titles.value(0), "F I R M W A R E   U P L O A D");
    // The progress window is already closed when the save name is asked for.
    EXPECT_FALSE(dialog->isVisible());
    const QStringList request = saveRequests.back();
    EXPECT_EQ(request[0], "Save Firmware Image");
    // The documents folder first, then the folder used last.
    EXPECT_EQ(request[1], QDir(n == 1 ? documents : dir.path()).filePath(c.defaultName));
    EXPECT_EQ(request[2], "Image file (*.bin)");

    const Bytes flash = unit->FirmwareImage(c.firmwareId);
    ASSERT_FALSE(flash.empty());
    // The flash must not end in 0xFF: otherwise stripping would also cut into the image itself,
    // and the stripped file could not be expected to equal flash.
    ASSERT_NE(flash.back(), 0xFF);
    EXPECT_EQ(ReadFile(saveAnswer), c.stripped ? flash : Padded(flash));
  }
  EXPECT_TRUE(errorBoxes.isEmpty());
  EXPECT_TRUE(infoBoxes.isEmpty());
}

TEST(FirmwareVersionFromFileName, ReadsTheVersionAnUploadNamesAndNothingElse) {
  const struct {
    const char* name;
    std::optional<TFirmwareVersion> version;
  } cases[] = {
      {"/x/ABMAIN_FIRMWARE_V3_5_build_220.bin", TFirmwareVersion{3, 5, 220}},
      {"xmos_v12_0_BUILD_7", TFirmwareVersion{12, 0, 7}},
      {"/x/V3_5_build_220/image.bin", std::nullopt},  // a folder's name says nothing
      {"ABMAIN_FIRMWARE_V256_0_build_1.bin", std::nullopt},
      {"ABMAIN_FIRMWARE_V1_0_build_65536.bin", std::nullopt},
      {"ABMAIN_FIRMWARE_V1_0_build_.bin", std::nullopt},
      {"image.bin", std::nullopt},
  };
  // Only the last path component counts, and V/build match in either case. V256 and build 65536
  // give no version, nor does an empty build number, while 3.5.220 and 12.0.7 are read.
  for (const auto& c : cases) EXPECT_EQ(FirmwareVersionFromFileName(c.name), c.version) << c.name;
}

TEST_F(FirmwarePageTest, TheVersionQuestionStartsFromTheFileNameAndFitsItsTitle) {
  openAnswer = WriteFile("ABMAIN_FIRMWARE_V3_7_build_301.bin", Pattern(700, 5));
  AnswerVersion(3, 7, 301, false);
  Control<QPushButton>(page, "btnABDownloadFirmware")->click();
  ASSERT_TRUE(WaitFor([&] { return versionStart.has_value(); }));
  // The file name's version is proposed. Cancel was answered, so no download frame is sent.
  EXPECT_EQ(versionStart, (std::array{3, 7, 301}));
  EXPECT_EQ(versionOrigin, "Proposed from the file name");
  EXPECT_EQ(opcodes->Count(MPU_OP_FIRMWARE_DOWNLOAD), 0);
  TGetVersionInfoDialog* v = form->PageOf<TGetVersionInfoDialog>();
  QFont bold = v->font();
  bold.setBold(true);
  // The dialog is wider than its caption drawn in bold in its own font, so the caption is not cut
  // off.
  EXPECT_GT(v->width(), QFontMetrics(bold).horizontalAdvance(TGetVersionInfoDialog::kCaption));
}

TEST_F(FirmwarePageTest, DownloadWithAVersionIsProgrammedAndTheLabelsRefresh) {
  const Bytes image = Pattern(5000, 3);
  ASSERT_NO_FATAL_FAILURE(DownloadAndProgram(Control<QPushButton>(page, "btnXMOSDownloadFirmware"), image, 4, 2, 77));
  // A file name without a version: the question starts at what the unit runs.
  EXPECT_EQ(versionStart, (std::array{2, 11, 104}));
  EXPECT_TRUE(versionOrigin.contains("runs 2.11.0104")) << versionOrigin.toStdString();
  EXPECT_EQ(openRequests.back()[0], "Load Firmware Image");
  EXPECT_EQ(openRequests.back()[2], "Image files (*.bin *.img);;Any file (*)");
  const QStringList stages = {"F I R M W A R E   D O W N L O A D", "F I R M W A R E   P R O G R A M M I N G",
                              "Firmware Programming", "Firmware Programming Progress"};
  // The four distinct titles in order: the download stage, then three programming titles.
  EXPECT_EQ(titles, stages);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(opcodes->Count(MPU_OP_FIRMWARE_PROGRAM), 1);
  EXPECT_EQ(unit->FirmwareImage(kXMOS), Padded(image));
  // 4, 2, 77 is shown as "4.02.0077": minor padded to two digits, build to four.
  ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(page, "lblFirmwareVersionXMOS")->text() == "4.02.0077"; }));

  // Programming names the module and the version, in the log and the box.
  EXPECT_TRUE(infoBoxes.back().contains("XMOS")) << infoBoxes.back().toStdString();
  EXPECT_TRUE(infoBoxes.back().contains("version 4.02.0077")) << infoBoxes.back().toStdString();
  EXPECT_EQ(logLines.filter("Programming ").filter("version 4.02.0077").size(), 1) << logLines.join('\n').toStdString();
  EXPECT_EQ(logLines.filter("Firmware programmed: ").filter("version 4.02.0077").size(), 1);

  // The file choice starts in the folder used last.
  ASSERT_NO_FATAL_FAILURE(DownloadAndProgram(Control<QPushButton>(page, "btnABDownloadFirmware"), Pattern(700, 9), 3, 6, 1));
  // The second file name has no version either, so the AB question starts from the AB version,
  // 3.5.220.
  EXPECT_EQ(versionStart, (std::array{3, 5, 220}));
  // The first download came from dir, so the open dialog now starts there.
  EXPECT_EQ(openRequests.back()[1], dir.path());
  ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(page, "lblFirmwareVersionABMain")->text() == "3.06.0001"; }));
}

TEST_F(FirmwarePageTest, NothingIsDownloadedWithoutAGoodFileAndAVersion) {
  const QString empty = WriteFile("empty.bin", {});
  const QString good = WriteFile("good.bin", Pattern(600, 1));
  const QString big = WriteFile("big.bin", Bytes(kMaxFirmwareImageSize + 1, 0x11));
  const QString missing = dir.filePath("missing.bin");
  const struct {
    QString file;
    bool versionAsked;
    QString error;
  } cases[] = {
      {"", false, ""},  // the file choice was cancelled
      {missing, false, QStringLiteral("File open error: 2\n\"%1\"").arg(missing)},
      {empty, false, "Image file is empty"},
      {big, false, "Firmware size exceeds upper limit!"},
      {good, true, ""},  // "Abort Update"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    errorBoxes.clear();
    openAnswer = c.file;
    versionStart.reset();
    if (c.versionAsked) AnswerVersion(1, 1, 1, false);
    Control<QPushButton>(page, "btnABDownloadFirmware")->click();
    // A short pump lets any box or dialog appear before the checks; no case is expected to
    // transfer.
    Pump(50);
    EXPECT_EQ(errorBoxes, c.error.isEmpty() ? QStringList{} : QStringList{c.error});
    EXPECT_EQ(versionStart.has_value(), c.versionAsked);
    EXPECT_FALSE(dialog->isVisible());
  }
  // Across all five cases no download frame was sent.
  EXPECT_EQ(opcodes->Count(MPU_OP_FIRMWARE_DOWNLOAD), 0);
}

// The unit answers an abort as if the transfer had finished, and the
// component may report that as the end of the transfer: neither a save nor
// programming follows, and nothing is reported as done.
TEST_F(FirmwarePageTest, AnAbortedTransferIsNeitherSavedNorProgrammed) {
  int endEvents = 0;
  // Upload and download run on the same fixture, so the wrappers of the first pass stay installed
  // during the second.
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    TAldraneMPU& mpu = form->MPU();
    // Chains a counter onto an end event. The count is only recorded as a property, since the unit
    // may or may not report an aborted transfer as ended.
    auto countEnd = [&](TAldraneMPU::TNotifyEvent& event) {
      auto previous = event;
      event = [&endEvents, previous](TAldraneMPU& m) {
        ++endEvents;
        previous(m);
      };
    };
    if (upload) {
      AbortAfter(mpu.OnFirmwareUploadProgress, 5);
      countEnd(mpu.OnFirmwareUploadEnd);
      saveAnswer = dir.filePath("never.bin");
      Control<QPushButton>(page, "btnABUploadFirmware")->click();
    } else {
      AbortAfter(mpu.OnFirmwareDownloadProgress, 5);
      countEnd(mpu.OnFirmwareDownloadEnd);
      // 256 KiB is many blocks, so block 5 comes well before the end and the abort lands
      // mid-transfer.
      openAnswer = WriteFile("large.bin", Pattern(256 * 1024, 5));
      AnswerVersion(9, 9, 9);
      Control<QPushButton>(page, "btnXMOSDownloadFirmware")->click();
    }
    ASSERT_TRUE(WaitFor([&] { return dialog->Terminated() && !dialog->isVisible(); }, 10000));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(Control<QPushButton>(dialog, "btnCancel")->isEnabled());
    // The unit's answer to the abort frees the engine again.
    const auto& engine = upload ? mpu.FirmwareUploadControl() : mpu.FirmwareDownloadControl();
    // The engine's Initialized flag drops once the unit answered the abort. The pump that follows
    // gives any late save or programming a chance to show.
    ASSERT_TRUE(WaitFor([&] { return !engine.Initialized; }));
    Pump(200);
    EXPECT_TRUE(saveRequests.isEmpty());
    EXPECT_FALSE(QFile::exists(saveAnswer));
    EXPECT_EQ(opcodes->Count(MPU_OP_FIRMWARE_PROGRAM), 0);
    EXPECT_TRUE(infoBoxes.isEmpty());
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join(" / ").toStdString();
    // The XMOS flash keeps its simulated size, so the aborted download wrote nothing.
    EXPECT_EQ(unit->FirmwareImage(kXMOS).size(), 38611u);  // flash untouched
  }
  RecordProperty("end_events_after_abort", endEvents);
}

TEST_F(FirmwarePageTest, FirmwareErrorsShowTheirTextAndNeverProgramAFailedDownload) {
  const struct {
    std::uint8_t opcode, subRequest, error;
    const char* text;
    int programRequests;
  } cases[] = {
      {MPU_OP_FIRMWARE_PROGRAM, MPU_FW_SUB_START, 0x92, "Firmware Transfer/Program Error: 92\r\nFirmware target not ready",
       1},
      {MPU_OP_FIRMWARE_PROGRAM, MPU_FW_SUB_PROGRESS, 0x94,
       "Firmware Transfer/Program Error: 94\r\nFirmware program error in block #: 0", 1},
      {MPU_OP_FIRMWARE_DOWNLOAD, MPU_FW_SUB_NEXT_BLOCK, 0x84,
       "Firmware Transfer/Program Error: 84\r\nFirmware source currently busy", 0},
      {MPU_OP_FIRMWARE_DOWNLOAD, MPU_FW_SUB_FINISH, 0x90, "Firmware Transfer/Program Error: 90\r\nFirmware source not valid",
       0},
  };
  // Running total of expected program frames, because the opcode log is not reset between cases:
  // it is 1, then 2, and stays 2 for the two download failures.
  int programRequests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    errorBoxes.clear();
    // Makes the unit answer the given opcode and step with the given error code. Each case fails
    // at a different stage.
    unit->FailFirmwareStep(c.opcode, c.subRequest, c.error);
    // The error code seeds the pattern, so each case downloads different bytes.
    openAnswer = WriteFile("image.bin", Pattern(3000, c.error));
    AnswerVersion(1, 2, 3);
    Control<QPushButton>(page, "btnABDownloadFirmware")->click();
    ASSERT_TRUE(WaitFor([&] { return !errorBoxes.isEmpty(); }, 10000));
    // Whatever the unit still answers (an aborted download's finish), no
    // second box, no programming, no success.
    ASSERT_TRUE(WaitFor([&] {
      // The test waits until download and program engines are both idle, then pumps, so a late
      // answer from the unit would show as a second box.
      return !form->MPU().FirmwareDownloadControl().Initialized && !form->MPU().FirmwareProgramControl().Initialized;
    }));
    Pump(200);
    EXPECT_EQ(errorBoxes, QStringList{c.text});
    EXPECT_TRUE(infoBoxes.isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    programRequests += c.programRequests;
    EXPECT_EQ(opcodes->Count(MPU_OP_FIRMWARE_PROGRAM), programRequests);
  }
  // No failed case changed the AB version.
  EXPECT_EQ(Control<QLabel>(page, "lblFirmwareVersionABMain")->text(), "3.05.0220");
}

TEST_F(FirmwarePageTest, ConsoleDownloadGoesOnlyToAListedConsole) {
  ASSERT_TRUE(form->MPU().RequestConsoleList());
  // The unit lists two consoles, so ids 3 and 4 are not in the list.
  ASSERT_TRUE(WaitFor([&] { return form->MPU().ConsoleCount() == 2; }));
  openAnswer = WriteFile("console.bin", Pattern(2000, 7));
  for (const int console : {3, 4}) {
    Control<QSpinBox>(page, "editFirmwareXferConsoleId")->setValue(console);
    Control<QPushButton>(page, "btnConsoleDownloadFirmware")->click();
    Pump(50);
  }
  // Unlisted ids are refused before any file is asked for, and nothing is sent.
  EXPECT_TRUE(openRequests.isEmpty());
  EXPECT_EQ(opcodes->Count(MPU_OP_FIRMWARE_DOWNLOAD), 0);
  EXPECT_TRUE(logLines.back().startsWith("Console #4 is not in the console list")) << logLines.back().toStdString();

  Control<QSpinBox>(page, "editFirmwareXferConsoleId")->setValue(2);
  // Console downloads skip the version question, so no AnswerVersion is armed.
  Control<QPushButton>(page, "btnConsoleDownloadFirmware")->click();  // no version question
  ASSERT_TRUE(WaitFor([&] { return !infoBoxes.isEmpty() || !errorBoxes.isEmpty(); }, 10000));
  ASSERT_EQ(infoBoxes.size(), 1);
  EXPECT_TRUE(infoBoxes[0].startsWith("Firmware successfully programmed\n\nConsole firmware of console 2"))
      << infoBoxes[0].toStdString();
  EXPECT_TRUE(errorBoxes.isEmpty());
  EXPECT_EQ(form->MPU().FirmwareDownloadId(), kConsole);
  // Console id 2 is sent as device id 1.
  EXPECT_EQ(form->MPU().FirmwareDownloadDeviceId(), 1);
  // Only the label at index 1 changes; the other console keeps its version.
  ASSERT_TRUE(WaitFor([&] { return lblFirmwareVersionConsoleMain(*page, 1)->text() == "0.00.0000"; }));
  EXPECT_EQ(lblFirmwareVersionConsoleMain(*page, 0)->text(), "1.18.0042");
}

TEST_F(FirmwarePageTest, AnErasedImageWritesNoFile) {
  // An all-0xFF image is programmed first, so the upload then finds an erased flash.
  ASSERT_NO_FATAL_FAILURE(DownloadAndProgram(Control<QPushButton>(page, "btnXMOSDownloadFirmware"), Bytes(1000, 0xFF), 1, 0, 0));
  infoBoxes.clear();
  saveAnswer = dir.filePath("erased.bin");
  Control<QPushButton>(page, "btnXMOSUploadFirmware")->click();
  ASSERT_TRUE(WaitFor([&] { return !infoBoxes.isEmpty(); }, 10000));
  // The report comes as an info box, not an error, and no file is written.
  EXPECT_EQ(infoBoxes, QStringList{"Firmware image has zero length!"});
  EXPECT_FALSE(QFile::exists(saveAnswer));
  EXPECT_TRUE(errorBoxes.isEmpty());
}

TEST_F(FirmwarePageTest, SavingWithoutExtensionAddsItAndAsksBeforeReplacing) {
  const QString existing = WriteFile("image.bin", {1, 2, 3});
  saveAnswer = dir.filePath("image");
  Control<QPushButton>(page, "btnXMOSUploadFirmware")->click();
  ASSERT_TRUE(WaitFor([&] { return !questions.isEmpty(); }, 10000));
  Pump(20);
  // ".bin" is added to "image" before the existing-file check, so the question names image.bin.
  // The hook answers No.
  EXPECT_EQ(questions, QStringList{"image.bin already exists.\nDo you want to replace it?"});
  EXPECT_EQ(ReadFile(existing), (Bytes{1, 2, 3}));  // answered No

  saveAnswer = dir.filePath("other");
  Control<QPushButton>(page, "btnXMOSUploadFirmware")->click();
  // With no file in the way, the extension is added and the flash is saved under other.bin.
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(saveAnswer + ".bin"); }, 10000));
  EXPECT_EQ(ReadFile(saveAnswer + ".bin"), unit->FirmwareImage(kXMOS));
}

// While the test runs as root, file access from this thread is checked as
// for an unprivileged user (root would write into a read-only folder).
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser() {
    // Only when the effective uid is 0: the filesystem user and group ids become 65534, so
    // permission checks on file access apply. The destructor restores 0.
    if (::geteuid() == 0) ::setfsuid(65534), ::setfsgid(65534);
  }
  ~AsUnprivilegedUser() {
    if (::geteuid() == 0) ::setfsuid(0), ::setfsgid(0);
  }
};

TEST_F(FirmwarePageTest, SavingOverAFileInAReadOnlyFolderKeepsTheOldFile) {
  QTemporaryDir folder;
  const QString old = folder.filePath("image.bin");
  {
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old image");
  }
  // The file itself stays writable; only the folder is made read-only, so a write that needs the
  // folder fails.
  ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
  saveAnswer = old;
  {
    AsUnprivilegedUser user;
    Control<QPushButton>(page, "btnXMOSUploadFirmware")->click();
    ASSERT_TRUE(WaitFor([&] { return !errorBoxes.isEmpty(); }, 10000));
  }
  ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
  EXPECT_EQ(errorBoxes, QStringList{QStringLiteral("File write error: Permission denied\n\"%1\"").arg(old)});
  EXPECT_EQ(ReadFile(old), (Bytes{'o', 'l', 'd', ' ', 'i', 'm', 'a', 'g', 'e'}));
  // No extra file was left in the folder beside the old image.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"image.bin"});
}

TEST_F(FirmwarePageTest, ProgrammingThatFallsSilentCanBeLeft) {
  sim::SimulatorConfig config;
  // A one-hour erase means the unit never reports past stage 1.
  config.ProgramEraseTime = std::chrono::hours(1);  // the unit never gets past the erase
  Make(config);
  // 300 ms without a programming report; the log below gives it as 0.3 s.
  page->SetProgrammingStallTimeout(300);
  bool closedByEscapeWhileErasing = false;
  bool closeClicked = false;
  Poll([&] {
    // Runs while erasing is shown: Abort is disabled, and reject leaves the window open.
    if (!dialog->isVisible() || dialog->StatusText() != "Stage 1/2: Erasing Flash ROM. Please wait...") return false;
    // Neither Abort nor the window's close button ends programming.
    EXPECT_FALSE(Control<QPushButton>(dialog, "btnCancel")->isEnabled());
    dialog->reject();
    closedByEscapeWhileErasing = !dialog->isVisible();
    return true;
  });
  Poll([&] {
    // Waits until the stall has turned Abort into an enabled "Close" button, then clicks it.
    if (!dialog->isVisible() || !Control<QPushButton>(dialog, "btnCancel")->isEnabled() || Control<QPushButton>(dialog, "btnCancel")->text() != "Close")
      return false;
    Control<QPushButton>(dialog, "btnCancel")->click();
    closeClicked = true;
    return true;
  });
  openAnswer = WriteFile("image.bin", Pattern(2000, 1));
  AnswerVersion(1, 1, 1);
  Control<QPushButton>(page, "btnABDownloadFirmware")->click();
  ASSERT_TRUE(WaitFor([&] { return closeClicked && !dialog->isVisible(); }, 10000));
  // Leaving the window does not stop the unit: it is still programming.
  EXPECT_TRUE(unit->Status().Programming);
  EXPECT_FALSE(closedByEscapeWhileErasing);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [](const QString& l) {
    return l.startsWith("No firmware programming report from the MPU for 0.3 s");
  })) << logLines.join("\n").toStdString();
  EXPECT_TRUE(infoBoxes.isEmpty());
  EXPECT_TRUE(errorBoxes.isEmpty());
}

// Reports that keep coming keep the window closed to the user however long
// programming takes in all.
TEST_F(FirmwarePageTest, ProgrammingThatKeepsReportingIsNotCutShort) {
  sim::SimulatorConfig config;
  // Each block takes 3 ms, so programming 600*256 bytes takes longer in all than the 500 ms stall
  // timeout. Each report still arrives well within it.
  config.ProgramBlockTime = 3ms;
  Make(config);
  page->SetProgrammingStallTimeout(500);
  bool closeOffered = false;
  // Never returns true, so it watches for "Close" until TearDown.
  Poll([&] {
    closeOffered = closeOffered || Control<QPushButton>(dialog, "btnCancel")->text() == "Close";
    return false;
  });
  ASSERT_NO_FATAL_FAILURE(DownloadAndProgram(Control<QPushButton>(page, "btnABDownloadFirmware"), Pattern(600 * 256, 4), 1, 2, 3));
  EXPECT_FALSE(closeOffered);
  EXPECT_FALSE(std::any_of(logLines.begin(), logLines.end(),
                           [](const QString& l) { return l.startsWith("No firmware programming report"); }));
}

TEST_F(FirmwarePageTest, LosingTheUnitClosesTheProgressWindow) {
  auto& progress = form->MPU().OnFirmwareUploadProgress;
  auto previous = progress;
  progress = [this, previous](TAldraneMPU& m, std::uint32_t b) {
    previous(m, b);
    // The unit is unplugged at block 3 of the upload, mid-transfer.
    if (b == 3) unit->Unplug();
  };
  saveAnswer = dir.filePath("never.bin");
  Control<QPushButton>(page, "btnABUploadFirmware")->click();
  ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed && !dialog->isVisible(); }, 10000));
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  Pump(50);
  EXPECT_TRUE(saveRequests.isEmpty());
  // The connection is lost, so the labels reset and uploads are disabled.
  EXPECT_EQ(Control<QLabel>(page, "lblFirmwareVersionABMain")->text(), "00.00.0000");
  EXPECT_FALSE(Control<QPushButton>(page, "btnABUploadFirmware")->isEnabled());
}

// The unit's answers can overtake the posted message that opens the
// progress window: a transfer that already ended or failed does not leave
// a window waiting for nothing.
TEST_F(FirmwarePageTest, ATransferThatEndedBeforeItsWindowOpensLeavesNoWindow) {
  saveAnswer = dir.filePath("first.bin");
  Control<QPushButton>(page, "btnXMOSUploadFirmware")->click();
  // A real upload first, so the page holds an upload's data.
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(saveAnswer); }, 10000));

  // Replayed in the overtaken order: the upload's data is still there.
  saveAnswer = dir.filePath("second.bin");
  // Replays the calls in the overtaken order: the transfer ends before the posted message for
  // transfer 1 arrives. The save then still writes the data held from the upload.
  page->TransferBegun(1);
  page->MPUFirmwareUploadEnd();
  page->WMFirmwareTransfer(1);
  EXPECT_EQ(ReadFile(saveAnswer), ReadFile(dir.filePath("first.bin")));

  // An error before the window's message for transfer 2: the message does not open a window.
  page->TransferBegun(2);
  page->MPUFirmwareTransferError(0x81);
  page->WMFirmwareTransfer(2);
  EXPECT_FALSE(dialog->isVisible());

  page->TransferBegun(3);
  page->MPUFirmwareProgramEnd();
  page->WMFirmwareTransfer(3);
  EXPECT_FALSE(dialog->isVisible());
  // One error box for 0x81 and one success box for the program end.
  ASSERT_TRUE(WaitFor([&] { return errorBoxes.size() == 1 && infoBoxes.size() == 1; }));
  EXPECT_EQ(errorBoxes[0], "Firmware Transfer/Program Error: 81\r\nTransfer process not initialized");
  EXPECT_TRUE(infoBoxes[0].startsWith("Firmware successfully programmed")) << infoBoxes[0].toStdString();
}

TEST_F(FirmwarePageTest, BoardTagIsShownAndWrittenBack) {
  // (That the window is inactive until the tag arrives is shown by the
  // dialog's own tests below: here the tag may come before the first look.)
  TEditBoardTagDialog* tag = form->PageOf<TEditBoardTagDialog>();
  // The Edit button opens the tag dialog modally, so the checks and edits run from this poller
  // inside its loop. The poller waits until the tag has arrived and made the dialog active.
  Poll([&] {
    if (!tag->isVisible() || !tag->Active()) return false;
    EXPECT_EQ(Control<QLineEdit>(tag, "editBoardDescription")->text(), "Audio Processing Board");
    EXPECT_EQ(tag->SerialNumber(), "MPU-AB-0211-9020");
    EXPECT_EQ(tag->HardwareRevision(), "D");
    EXPECT_EQ(tag->Manufacturer(), "Aldrane");
    EXPECT_EQ(tag->TimeChecked(), QDateTime(QDate(2023, 3, 28), QTime(9, 15, 0)));
    EXPECT_FALSE(Control<QPushButton>(tag, "btnOk")->isEnabled());  // nothing changed yet
    Control<QLineEdit>(tag, "editSerialNo")->selectAll();
    // Typed with spaces around it; the unit reads "SN-0042" back, without them.
    QTest::keyClicks(Control<QLineEdit>(tag, "editSerialNo"), "  SN-0042  ");
    Control<QLineEdit>(tag, "editBatch")->clear();
    QTest::keyClicks(Control<QLineEdit>(tag, "editBatch"), "2024-07");
    Control<QDateEdit>(tag, "editDate")->setDate(QDate(2024, 7, 1));
    Control<QTimeEdit>(tag, "editTime")->setTime(QTime(13, 30, 15));
    EXPECT_TRUE(Control<QPushButton>(tag, "btnOk")->isEnabled());
    Control<QPushButton>(tag, "btnOk")->click();
    return true;
  });
  Control<QPushButton>(page, "btnEditTagInfoAudioBoard")->click();
  // The click returns only after the dialog closes, so its result can be read right away.
  EXPECT_EQ(tag->result(), QDialog::Accepted);
  EXPECT_TRUE(WaitFor([&] { return opcodes->Count(MPU_OP_BOARD_TAG_WRITE) == 1; }));

  // Read back what the unit holds now.
  std::optional<TMPUBoardTagMessage> readBack;
  auto previous = form->MPU().OnReceiveBoardTagInfo;
  // Chains onto the existing handler, so the page still gets the tag and the test keeps a copy.
  form->MPU().OnReceiveBoardTagInfo = [&](TAldraneMPU& m, const TMPUBoardTagMessage& t) {
    readBack = t;
    previous(m, t);
  };
  ASSERT_TRUE(form->MPU().RequestBoardTag(32, 0));
  ASSERT_TRUE(WaitFor([&] { return readBack.has_value(); }));
  // Reads a fixed-size field up to its first NUL, or the whole field if there is none.
  auto text = [](std::span<const std::uint8_t> field) {
    return std::string(reinterpret_cast<const char*>(field.data()),
                       std::find(field.begin(), field.end(), 0) - field.begin());
  };
  EXPECT_EQ(text(readBack->SerialNo), "SN-0042");
  EXPECT_EQ(text(readBack->Revision), "D");
  EXPECT_EQ(text(readBack->Batch), "2024-07");
  EXPECT_EQ(text(readBack->Manufacturer), "Aldrane");
  EXPECT_EQ(readBack->TimeStamp.Year, 2024);
  EXPECT_EQ(readBack->TimeStamp.Month, 7);
  EXPECT_EQ(readBack->TimeStamp.Day, 1);
  EXPECT_EQ(readBack->TimeStamp.Hour, 13);
  EXPECT_EQ(readBack->TimeStamp.Minute, 30);
  EXPECT_EQ(readBack->TimeStamp.Second, 15);
}

// ---------------------------------------------------------------------------
// The dialogs on their own.

// Once the download ended the page asks for programming, which cannot be
// taken back: Abort is disabled and says why, neither Abort nor Escape
// mark the transfer aborted, and programming runs to its end.
TEST_F(FirmwarePageTest, AbortIsRefusedWithItsReasonOnceProgrammingWasRequested) {
  TAldraneMPU& mpu = form->MPU();
  TdlgTransferProgress::TNotifyEvent downloadAbort;
  auto progress = mpu.OnFirmwareDownloadProgress;
  // Keeps the dialog's abort handler from the first progress block, so the same handler can be
  // called later.
  mpu.OnFirmwareDownloadProgress = [&, progress](TAldraneMPU& m, std::uint32_t b) {
    progress(m, b);
    if (!downloadAbort) downloadAbort = dialog->OnTerminate();
  };
  bool looked = false;
  auto end = mpu.OnFirmwareDownloadEnd;
  mpu.OnFirmwareDownloadEnd = [&, end](TAldraneMPU& m) {
    // The page's own end handling runs first; the checks below see the state it leaves.
    end(m);  // the page asks for programming
    looked = true;
    EXPECT_TRUE(m.FirmwareProgramRequested());
    EXPECT_FALSE(Control<QPushButton>(dialog, "btnCancel")->isEnabled());
    EXPECT_EQ(dialog->StatusText(), TFirmwarePage::kProgrammingRequestedText);
    EXPECT_EQ(Control<QPushButton>(dialog, "btnCancel")->toolTip(), TFirmwarePage::kProgrammingRequestedText);
    dialog->reject();  // Escape, or the window's close button
    Control<QPushButton>(dialog, "btnCancel")->click();
    EXPECT_FALSE(dialog->Terminated());
    // The download's own abort, had it been clicked at this moment, is
    // refused by the component: it changes nothing either.
    ASSERT_TRUE(downloadAbort);
    // Calling the saved handler directly: the component refuses with MPU_ERR_PROGRAMMING_RUNNING
    // and the window stays unterminated.
    downloadAbort(*dialog);
    EXPECT_FALSE(dialog->Terminated());
    EXPECT_EQ(m.LastError(), MPU_ERR_PROGRAMMING_RUNNING);
  };
  ASSERT_NO_FATAL_FAILURE(DownloadAndProgram(Control<QPushButton>(page, "btnABDownloadFirmware"), Pattern(3000, 7), 2, 0, 5));
  EXPECT_TRUE(looked);
  EXPECT_EQ(opcodes->Count(MPU_OP_FIRMWARE_PROGRAM), 1);
  EXPECT_EQ(unit->FirmwareImage(kABMain), Padded(Pattern(3000, 7)));
}

// The cable is pulled while the unit erases its flash: once the unit is
// connected again, the window says that programming was interrupted and
// which version the unit now runs.
TEST_F(FirmwarePageTest, ProgrammingInterruptedByALostCableIsReportedAfterTheReconnect) {
  sim::SimulatorConfig config;
  config.ProgramEraseTime = std::chrono::hours(1);
  Make(config);
  Poll([&] {
    // Unplugs as soon as the window shows the erase stage.
    if (dialog->StatusText() != "Stage 1/2: Erasing Flash ROM. Please wait...") return false;
    unit->Unplug();
    return true;
  });
  openAnswer = WriteFile("image.bin", Pattern(2000, 1));
  AnswerVersion(7, 7, 7);
  Control<QPushButton>(page, "btnABDownloadFirmware")->click();
  ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed && !dialog->isVisible(); }, 10000));
  Pump(20);
  // While the unit is away, nothing is reported.
  EXPECT_TRUE(errorBoxes.isEmpty()) << "nothing is known before the unit is back";

  unit->Replug();
  // Reconnecting lets the page read the version and report the interrupted programming once.
  ASSERT_TRUE(form->MPU().Connect());
  ASSERT_TRUE(WaitFor([&] { return !errorBoxes.isEmpty(); }, 10000));
  ASSERT_EQ(errorBoxes.size(), 1);
  const QString now = Control<QLabel>(page, "lblFirmwareVersionABMain")->text();
  // The version sent for programming did not become the running one.
  EXPECT_NE(now, "7.07.0007");
  EXPECT_EQ(errorBoxes[0], "Firmware programming was interrupted: the connection to the MPU was lost while it "
                           "programmed the Audio board main firmware, and its outcome is unknown.\nThe MPU now "
                           "reports version " + now + " for the Audio board main firmware.");
  EXPECT_TRUE(infoBoxes.isEmpty());
}

// Firmware round trips on every named unit: its block size (448 bytes with
// 512-byte packets), its pace and its report revision. An image that does
// not fill its last block is programmed, comes back whole and is saved as
// it was downloaded.
class FirmwareOnProfile : public FirmwarePageTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Each profile's fixture uses that profile's configuration instead of the default one.
  void SetUp() override { Make(test::TestUnit(GetParam(), false)); }
};

TEST_P(FirmwareOnProfile, DownloadProgramAndUploadBack) {
  const std::size_t block = form->MPU().DataPacketSize() - 64;
  ASSERT_EQ(block, test::BlockSizeOf(unit->Config()));
  // Three blocks plus 100 bytes: with 448-byte blocks, 1444 bytes are padded to 1792.
  const Bytes image = Pattern(3 * block + 100, 11);
  ASSERT_NO_FATAL_FAILURE(DownloadAndProgram(Control<QPushButton>(page, "btnABDownloadFirmware"), image, 5, 4, 3));
  ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(page, "lblFirmwareVersionABMain")->text() == "5.04.0003"; }));
  EXPECT_EQ(unit->FirmwareImage(kABMain), Padded(image));

  saveAnswer = dir.filePath("back.bin");
  // Stripping is switched off, so the saved file keeps the 0xFF padding and equals Padded(image).
  Control<QCheckBox>(page, "chkStripABMainImage")->setChecked(false);
  Control<QPushButton>(page, "btnABUploadFirmware")->click();
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(saveAnswer); }, 10000));
  EXPECT_EQ(ReadFile(saveAnswer), Padded(image));
  EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join(" / ").toStdString();
}

// Instantiates FirmwareOnProfile once for each named profile.
MPU_FOR_EVERY_PROFILE(FirmwareOnProfile);

class Dialogs : public ::testing::Test {};

TMPUBoardTagMessage Tag(std::uint8_t board, std::uint8_t device, TMPUTimestampTag stamp) {
  TMPUBoardTagMessage t;
  t.BoardId = board;
  t.DeviceId = device;
  // The copy includes the terminating NUL, so SerialNo must hold at least nine bytes. The spaces
  // test trimming.
  const char serial[] = "  SN 1  ";
  std::copy(std::begin(serial), std::end(serial), t.SerialNo.begin());
  t.TimeStamp = stamp;
  return t;
}

TEST_F(Dialogs, BoardTagDialogTakesOnlyItsOwnTag) {
  const TMPUTimestampTag valid{2022, 11, 30, 16, 45, 12, 0};
  const struct {
    const char* what;
    bool shown;
    std::uint8_t board, device;
    TMPUTimestampTag stamp;
    bool canEdit;
    bool taken, active;
    // An invalid time means the dialog keeps the time it had before ShowBoardTag.
    QDateTime time;  // invalid: still the time it was shown
  } cases[] = {
      {"its tag, no session", true, 64, 1, valid, true, true, true, QDateTime(QDate(2022, 11, 30), QTime(16, 45, 12))},
      {"its tag, session", true, 64, 1, valid, false, true, false, QDateTime(QDate(2022, 11, 30), QTime(16, 45, 12))},
      {"another device", true, 64, 0, valid, true, false, false, {}},
      {"another board", true, 32, 1, valid, true, false, false, {}},
      {"window closed", false, 64, 1, valid, true, false, false, {}},
      {"year 0", true, 64, 1, {0, 11, 30, 16, 45, 12, 0}, true, true, true, {}},
      {"hour 24", true, 64, 1, {2022, 11, 30, 24, 0, 0, 0}, true, true, true, {}},
      {"31 February", true, 64, 1, {2022, 2, 31, 10, 0, 0, 0}, true, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TEditBoardTagDialog d;
    d.SetBoardId(64);
    d.SetDeviceId(1);
    if (c.shown) d.show();
    EXPECT_EQ(Control<QLineEdit>(d, "editBoardDescription")->text(), c.shown ? "Control Surface Main Board" : "");
    const QDateTime before = d.TimeChecked();
    // A tag is taken only by a shown dialog with a matching board and device. It becomes active
    // only when canEdit is true. Invalid stamps (year 0, hour 24, 31 February) are still taken but
    // leave the time unchanged.
    EXPECT_EQ(d.ShowBoardTag(Tag(c.board, c.device, c.stamp), c.canEdit), c.taken);
    EXPECT_EQ(d.Active(), c.active);
    EXPECT_EQ(Control<QLineEdit>(d, "editSerialNo")->isEnabled(), c.active);
    // A taken serial is trimmed, "  SN 1  " giving "SN 1".
    EXPECT_EQ(d.SerialNumber(), c.taken ? "SN 1" : "");
    EXPECT_EQ(d.TimeChecked(), c.time.isValid() ? c.time : before);
    // Showing a tag never enables OK; an edit has to come first.
    EXPECT_FALSE(Control<QPushButton>(d, "btnOk")->isEnabled());
  }
}

TEST_F(Dialogs, BoardTagDialogWriteNeedsAnEditWhileActive) {
  TEditBoardTagDialog d;
  d.SetBoardId(7);
  d.show();
  // Board 7 gets the dialog's text for an unknown type, spelt as the dialog spells it.
  EXPECT_EQ(Control<QLineEdit>(d, "editBoardDescription")->text(), "Unknow board/module type");
  d.SetActive(true);
  EXPECT_FALSE(Control<QPushButton>(d, "btnOk")->isEnabled());
  Control<QPushButton>(d, "btnGuid")->click();
  EXPECT_TRUE(Control<QPushButton>(d, "btnOk")->isEnabled());
  // The Guid button writes a 36-character id without braces, which counts as an edit and enables
  // OK.
  EXPECT_EQ(d.SerialNumber().size(), 36);
  EXPECT_FALSE(d.SerialNumber().contains('{'));
  d.SetActive(false);
  EXPECT_FALSE(Control<QPushButton>(d, "btnOk")->isEnabled());
  // Setting the revision trims it, even while the dialog is inactive.
  d.SetHardwareRevision("  B2 ");
  EXPECT_EQ(Control<QLineEdit>(d, "editRevision")->text(), "B2");
  // Shown again: inactive, empty, nothing changed.
  d.hide();
  d.SetActive(true);
  d.show();
  // Showing the dialog again resets it: inactive, unmodified, empty serial, and the time set to
  // now, within two seconds.
  EXPECT_FALSE(d.Active());
  EXPECT_FALSE(d.Modified());
  EXPECT_EQ(d.SerialNumber(), "");
  EXPECT_LE(std::abs(d.TimeChecked().secsTo(QDateTime::currentDateTime())), 2);
}

TEST_F(Dialogs, GuidSaysWhatItDoesAndCtrlZBringsTheSerialBack) {
  TEditBoardTagDialog d;
  d.SetBoardId(64);
  d.show();
  EXPECT_TRUE(ToolTipText(Control<QLineEdit>(d, "editSerialNo")).contains("waiting for the board tag"));
  d.SetActive(true);
  EXPECT_TRUE(Control<QPushButton>(d, "btnGuid")->toolTip().contains("Ctrl+Z"));
  Control<QLineEdit>(d, "editSerialNo")->setFocus();
  QTest::keyClicks(Control<QLineEdit>(d, "editSerialNo"), "SN-7");
  Control<QPushButton>(d, "btnGuid")->click();
  EXPECT_EQ(d.SerialNumber().size(), 36);
  // Ctrl+Z in the serial field brings back the typed "SN-7", undoing the Guid replacement.
  QTest::keyClick(Control<QLineEdit>(d, "editSerialNo"), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(d.SerialNumber(), "SN-7");
}

TEST_F(Dialogs, BoardTagWriteAsksWhenItIsToldTo) {
  TEditBoardTagDialog d;
  d.SetBoardId(64);
  d.show();
  d.SetActive(true);
  Control<QPushButton>(d, "btnGuid")->click();
  int asked = 0;
  bool yes = false;
  d.ConfirmWrite = [&] {
    ++asked;
    return yes;
  };
  // OK asks ConfirmWrite once. No keeps the dialog open with its edits, and a later Yes accepts
  // it.
  Control<QPushButton>(d, "btnOk")->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(d.isVisible()) << "No keeps the dialog and its edits";
  EXPECT_EQ(d.SerialNumber().size(), 36);
  yes = true;
  Control<QPushButton>(d, "btnOk")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(FirmwarePageTest, BoardTagWritesAskFirstWhileOnAirActionsAreProtected) {
  TEditBoardTagDialog* tag = form->PageOf<TEditBoardTagDialog>();
  ASSERT_TRUE(tag->ConfirmWrite);
  QStringList asked;
  form->AskYesNo = [&](const QString&, const QString& q) {
    asked << q;
    return false;
  };
  // Without protection the page's ConfirmWrite allows the write without asking.
  EXPECT_TRUE(tag->ConfirmWrite());
  EXPECT_TRUE(asked.isEmpty());
  form->SetProtectOnAirActions(true);
  // With protection it asks through AskYesNo, and the hook's No refuses the write.
  EXPECT_FALSE(tag->ConfirmWrite());
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].startsWith("Write this board tag to the ")) << asked[0].toStdString();
}

TEST_F(Dialogs, ProgressDialogBarAndCloseRule) {
  TdlgTransferProgress d;
  int aborts = 0;
  d.SetOnTerminate([&](TdlgTransferProgress& s) {
    ++aborts;
    s.SetTerminated(true);
  });
  d.SetTransferSize(200);
  d.show();
  EXPECT_TRUE(Control<QPushButton>(d, "btnCancel")->isEnabled());
  const struct {
    std::uint32_t size, blocks;
    int percent;
  } bars[] = {{200, 50, 25}, {200, 199, 99}, {200, 200, 100}, {3, 1, 33}, {0, 7, 0}, {100, 500, 100}};
  for (const auto& b : bars) {
    d.SetTransferSize(b.size);
    // Each SetTransferSize puts progress back to 0.
    EXPECT_EQ(d.Progress(), 0);
    d.SetTransfered(b.blocks);
    // The percentage is truncated: 199 of 200 gives 99 and 1 of 3 gives 33. A size of 0 gives 0,
    // and 500 of 100 is capped at 100.
    EXPECT_EQ(d.Progress(), b.percent) << b.size << " " << b.blocks;
  }
  d.SetWaiting(true);
  // A maximum of 0 makes the QProgressBar show its busy indicator.
  EXPECT_EQ(Control<QProgressBar>(d, "pgbProgress")->maximum(), 0);

  // Without a handler neither Abort nor the close button ends the window.
  d.SetOnTerminate(nullptr);
  EXPECT_FALSE(Control<QPushButton>(d, "btnCancel")->isEnabled());
  d.reject();
  d.close();
  // Without an abort handler, reject and close are both ignored.
  EXPECT_TRUE(d.isVisible());
  d.SetModalResult(QDialog::Accepted);
  // SetModalResult closes the window and returns the bar to its normal 0–100 range.
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_FALSE(d.Waiting());  // the bar is back to normal on close
  EXPECT_EQ(Control<QProgressBar>(d, "pgbProgress")->maximum(), 100);

  // Shown again: not terminated, bar at 0; the close button acts as Abort,
  // and a terminated window closes with Cancel whatever the result set.
  d.SetOnTerminate([&](TdlgTransferProgress& s) {
    ++aborts;
    s.SetTerminated(true);
  });
  d.SetTerminated(true);
  d.show();
  // Showing the window clears Terminated and the progress.
  EXPECT_FALSE(d.Terminated());
  EXPECT_EQ(d.Progress(), 0);
  // Close acts as Abort: it calls the handler once and closes the window with Rejected.
  d.close();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(aborts, 1);
  EXPECT_TRUE(d.Terminated());
  EXPECT_FALSE(Control<QPushButton>(d, "btnCancel")->isEnabled());
  EXPECT_EQ(d.result(), QDialog::Rejected);
  d.show();
  d.SetTerminated(true);
  d.SetModalResult(QDialog::Accepted);
  // A terminated window reports Rejected even when Accepted is set.
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace mpu::pages
