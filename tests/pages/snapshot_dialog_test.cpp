// The Snapshot menu and its dialog on the simulated unit: save, a change in
// every family found by a comparison with the file (and filtered by family),
// made by commands and made with the pages' own controls, apply, undo (kept
// in memory and in a file of the state folder); a file of another unit type
// asks first and names what it skips; files that cannot be used and a
// running firmware transfer send nothing; a unit that stops answering leaves
// a marked file.
#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "fixtures/unit_profiles.h"
#include "pages/input_sources/input_source_tables.h"
#include "pages/input_sources/routing_triggers_dialog.h"
#include "pages/output_sources/output_source_tables.h"
#include "pages/snapshot/snapshot_dialog.h"
#include "pages/window/main_form.h"
#include "protocol/commands.h"
#include "snapshot/diff.h"
#include "protocol/id_tables.h"
#include "simulator/simulated_mpu.h"
#include "snapshot/catalogue.h"
#include "snapshot/snapshot_file.h"
#include "usb/simulated_driver.h"
#include "pages/control.h"

namespace mpu::pages {
namespace {

using test::WaitFor;

class SnapshotDialogOnSimulatedUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Undo copies go to a folder of the test's own, never the user's.
    ASSERT_TRUE(stateHome.isValid());
    savedStateHome = qgetenv("XDG_STATE_HOME");
    hadStateHome = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", stateHome.path().toLocal8Bit());
    sim::SimulatorConfig config;
    config.MeteringInterval = std::chrono::milliseconds(0);
    unit = std::make_shared<sim::SimulatedMpu>(config);
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
    form->ShowErrorBox = [this](const QString&, const QString& text) { errorBoxes.push_back(text); };
    form->AskYesNo = [this](const QString&, const QString& text) {
      questions.push_back(text);
      return answerYes;
    };
    form->GetOpenFileName = [this](const QString&, const QString&, const QString&) {
      if (openFileAnswers.empty()) return QString();
      const QString next = openFileAnswers.front();
      openFileAnswers.erase(openFileAnswers.begin());
      return next;
    };
    form->GetSaveFileName = [this](const QString&, const QString&, const QString&) { return saveFileAnswer; };
    form->show();
    // Every frame of the unit is counted by opcode before the window sees it.
    auto shown = form->MPU().OnReceiveResponse;
    form->MPU().OnReceiveResponse = [this, shown](TAldraneMPU& mpu, const TMPUResponseMsg& frame) {
      if (frame.Opcode() == MPU_OP_MARKER && frame.Marker().MarkerId == kSyncMarker) ++syncEchoes;
      answered.push_back(frame.Opcode());
      if (shown) shown(mpu, frame);
    };
    ASSERT_TRUE(form->MPU().Connect());
    ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
    dialog = form->findChild<TSnapshotDialog*>("SnapshotDialog");
    ASSERT_NE(dialog, nullptr);
  }

  void TearDown() override {
    if (form) form->MPU().SetActive(false);
    form.reset();
    if (hadStateHome) qputenv("XDG_STATE_HOME", savedStateHome);
    else qunsetenv("XDG_STATE_HOME");
  }

  QString Path(const char* name) const { return dir.filePath(name); }

  // Triggers a Snapshot menu entry and waits until the dialog is idle again.
  void Run(const char* action) {
    auto* a = form->menuBar()->findChild<QAction*>(action);
    ASSERT_NE(a, nullptr) << action;
    ASSERT_TRUE(a->isEnabled()) << action;
    a->trigger();
    ASSERT_TRUE(WaitFor([&] { return !dialog->Busy(); }, 30000)) << action;
    test::Pump(10);
  }

  std::uint64_t PacketsReceived() {
    unit->Sync();
    return unit->Status().PacketsReceived;
  }

  void Send(const TMPUCommandMsg& frame) { ASSERT_TRUE(form->MPU().SendControlMessage(frame)); }

  // Sends a marker behind everything the window sent so far and waits for
  // its echo: by then the unit has handled all of it and the pages have
  // shown its answers.
  bool SyncWithUnit() {
    const int before = syncEchoes;
    if (!form->MPU().SendMarker(kSyncMarker, 0, 0)) return false;
    return WaitFor([&] { return syncEchoes > before; });
  }

  // A control of the window, found by its name.
  template <class W>
  W& Control(const QString& name) {
    W* w = form->findChild<W*>(name);
    if (w == nullptr) throw std::runtime_error("no control " + name.toStdString());
    return *w;
  }
  // A control found by its name below `root` (pages/control.h).
  template <class W, class Root>
  W* Control(const Root& root, const QString& name) {
    return pages::Control<W>(root, name);
  }

  // A page in front (and a sub-page of it), its requests answered.
  void ShowPage(int page, const char* tabs = nullptr, int subPage = 0) {
    form->PageControl()->setCurrentIndex(page);
    if (tabs != nullptr) Control<QTabWidget>(tabs).setCurrentIndex(subPage);
    if (!SyncWithUnit()) throw std::runtime_error("the unit did not answer the page's requests");
  }

  // A new value as the user would give it: one step up, or down at the top.
  static void StepOnce(QSpinBox& spin) {
    if (!spin.isEnabled()) throw std::runtime_error(spin.objectName().toStdString() + " is disabled");
    spin.stepBy(spin.value() < spin.maximum() ? 1 : -1);
  }
  // The next entry of a list.
  static void PickNext(QComboBox& combo) {
    if (!combo.isEnabled()) throw std::runtime_error(combo.objectName().toStdString() + " is disabled");
    combo.setCurrentIndex((combo.currentIndex() + 1) % combo.count());
  }
  static void Click(QAbstractButton& button) {
    if (!button.isEnabled()) throw std::runtime_error(button.objectName().toStdString() + " is disabled");
    button.click();
  }

  static constexpr std::uint32_t kSyncMarker = 9;  // below the snapshot runners' markers
  int syncEchoes = 0;
  std::vector<std::uint8_t> answered;  // the opcode of every frame of the unit

  QTemporaryDir stateHome;
  QByteArray savedStateHome;
  bool hadStateHome = false;
  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  TSnapshotDialog* dialog = nullptr;
  QTemporaryDir dir;
  std::vector<QString> errorBoxes, questions;
  std::vector<QString> openFileAnswers;
  QString saveFileAnswer;
  bool answerYes = false;
};

TEST_F(SnapshotDialogOnSimulatedUnit, ADifferenceInEveryFamilyIsShownAppliedAndUndone) {
  saveFileAnswer = Path("before.json");
  Run("actSaveSnapshot");
  ASSERT_TRUE(errorBoxes.empty()) << errorBoxes.front().toStdString();
  const snapshot::ReadResult saved = snapshot::LoadSnapshotFile(saveFileAnswer.toStdString());
  ASSERT_TRUE(saved.Snap) << saved.Error;
  EXPECT_TRUE(saved.Snap->Complete());
  EXPECT_EQ(Control<QProgressBar>(dialog, "pbSnapshot")->value(), Control<QProgressBar>(dialog, "pbSnapshot")->maximum());

  // One setting of every family changed on the unit.
  Send(cmd::InSourceSystemGain(kSrcMic1 + 2, 52, 52));
  Send(cmd::OutSourceCalibration(kOutUSB1 + 1, -1.5, -1.5));
  Send(cmd::MixBusLimiter(static_cast<std::uint16_t>(BusId::REC), 20, true, 3));
  Send(cmd::MonitorVolumeAdjust(MPU_MONITOR_CUELS, -6));
  Send(cmd::CRPresetSource(static_cast<std::uint16_t>(CRPreset::AUX), kSrcPGM2));
  Send(cmd::TalkbackConfig(kSrcMic1 + 1, true, kRTBMaskCleanFeeds | kRTBMaskHeadphonesA, 6, -20, -10, 0));
  Send(cmd::GPOConfig(31, 0, 250, true, false, false, 140));
  Send(cmd::MixerSettings(TMPUMixerSettingsMessage{-7, 36, 10, 5, -3, kDTXProtectPGM1, 450, 550, 650, 800,
                                                   kVideoTallyInactiveWhenMuted, 0}));
  Send(cmd::ConsoleBrightness(0, 2));
  Send(cmd::StripAssignSource(12, kSrcLine1 + 9));

  openFileAnswers = {saveFileAnswer};
  Run("actCompareWithUnit");
  const QStringList expected = {
      "inputs/MIC 3/gain/left", "inputs/MIC 3/gain/right", "outputs/USB 2/calibration/left",
      "outputs/USB 2/calibration/right", "buses/REC/limiter/active", "buses/REC/limiter/threshold",
      "buses/REC/limiter/decay", "monitors/CUELS/volume adjust", "presets/AUX/source", "talkback/microphone",
      "talkback/always on", "gpio/PROG2-2/output/function", "gpio/PROG2-2/output/interval",
      "gpio/PROG2-2/output/momentary", "mixer/signal on threshold", "consoles/1/brightness", "strips/13/source"};
  ASSERT_TRUE(Control<QCheckBox>(dialog, "chkOnlyDifferences")->isChecked());
  EXPECT_EQ(dialog->ShownPaths(), expected);
  // The file's value beside the unit's, as the pages show them.
  EXPECT_EQ(Control<QTableWidget>(dialog, "tblSnapshot")->item(2, TSnapshotDialog::colB)->text(), "-1.5 dB");
  // The family filter and the text filter.
  Control<QComboBox>(dialog, "cmbFamily")->setCurrentText("Mixer settings");
  EXPECT_EQ(dialog->ShownPaths(), QStringList{"mixer/signal on threshold"});
  Control<QComboBox>(dialog, "cmbFamily")->setCurrentIndex(0);
  Control<QLineEdit>(dialog, "editFilter")->setText("limiter");
  EXPECT_EQ(dialog->ShownPaths().size(), 3);
  Control<QLineEdit>(dialog, "editFilter")->clear();
  // Every setting, not only the differences.
  Control<QCheckBox>(dialog, "chkOnlyDifferences")->setChecked(false);
  EXPECT_EQ(static_cast<std::size_t>(dialog->ShownPaths().size()), saved.Snap->ValueCount());
  Control<QCheckBox>(dialog, "chkOnlyDifferences")->setChecked(true);

  // Apply the file: the unit holds it again, the changed state is kept for undo.
  auto* undo = form->menuBar()->findChild<QAction*>("actUndoApply");
  EXPECT_FALSE(undo->isEnabled());
  openFileAnswers = {saveFileAnswer};
  Run("actApplySnapshot");
  EXPECT_TRUE(errorBoxes.empty());
  EXPECT_TRUE(questions.empty());  // same unit, same schema, complete: nothing to ask
  EXPECT_TRUE(dialog->ShownPaths().isEmpty());
  EXPECT_TRUE(dialog->CanUndo());
  EXPECT_TRUE(undo->isEnabled());
  ASSERT_TRUE(dialog->UnitSnapshot());
  EXPECT_TRUE(snapshot::Diff(*saved.Snap, *dialog->UnitSnapshot()).empty());

  // Undo asks, then brings the changes back.
  answerYes = true;
  Run("actUndoApply");
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_FALSE(dialog->CanUndo());
  openFileAnswers = {saveFileAnswer};
  Run("actCompareWithUnit");
  EXPECT_EQ(dialog->ShownPaths(), expected);
}

// The round trip as a user makes it: one setting of every family changed
// on its page with the page's own controls, then the comparison lists
// exactly those settings, and applying the file leaves none.
TEST_F(SnapshotDialogOnSimulatedUnit, SettingsChangedOnThePagesAreExactlyTheDifferencesAndApplyUndoesThem) {
  saveFileAnswer = Path("before.json");
  Run("actSaveSnapshot");
  ASSERT_TRUE(errorBoxes.empty()) << errorBoxes.front().toStdString();
  const snapshot::ReadResult saved = snapshot::LoadSnapshotFile(saveFileAnswer.toStdString());
  ASSERT_TRUE(saved.Snap) << saved.Error;
  ASSERT_TRUE(saved.Snap->Complete());

  // The page has one brightness for every console (it shows their average):
  // the consoles that had another one change.
  QStringList brightness;

  // Monitor volumes are left out: the unit does not report them, so no
  // snapshot holds them (see the monitors' "not_readable").
  const struct {
    const char* family;
    std::function<void()> change;  // on the family's page, with its controls
    std::uint8_t answer;           // the unit's report of the change
    QStringList paths;             // what the comparison lists
  } changes[] = {
      {"input sources: standard parameters",
       [&] {
         ShowPage(TMainForm::pgInputSources, "pcInputSources", static_cast<int>(InputFamily::Mic));
         Control<QComboBox>("cmbMicInsourceSelect").setCurrentIndex(2);  // Mic 3
         ASSERT_TRUE(SyncWithUnit());
         StepOnce(Control<QSpinBox>("editMicInsourceGain"));
       },
       MPU_OP_INSRC_SYSTEM_GAIN,
       {"inputs/MIC 3/gain/left"}},  // a mono source's right channel stays 0
      {"input sources: processing",
       [&] { StepOnce(Control<QSpinBox>("editMicCompressorRatio")); },  // still Mic 3
       MPU_OP_INSRC_COMPRESSOR,
       {"inputs/MIC 3/compressor/ratio"}},
      {"input sources: routing triggers",
       [&] {
         ShowPage(TMainForm::pgInputSources, "pcInputSources", static_cast<int>(InputFamily::TBU));
         Control<QComboBox>("cmbTBUInsourceSelect").setCurrentIndex(1);  // TBU B
         ASSERT_TRUE(SyncWithUnit());
         Click(Control<QPushButton>("btnTBUInsourceRoutingTriggers"));
         ASSERT_TRUE(SyncWithUnit());
         auto& triggers = *form->findChild<TRoutingTriggersDialog*>();
         ASSERT_TRUE(triggers.isVisible());
         auto& recOn = *triggers.findChild<QComboBox*>("cmbTriggerOnREC");
         ASSERT_EQ(recOn.currentIndex(), 0);
         recOn.setCurrentIndex(1);  // "Follow", as a choice from the list
         emit recOn.activated(1);
         Click(*triggers.findChild<QCheckBox*>("chkRECOnCF1"));
         Click(*triggers.findChild<QPushButton*>("btnOk"));
       },
       MPU_OP_INSRC_ROUTING_TRIGGER,
       {"inputs/TBU B/trigger/REC/on action", "inputs/TBU B/trigger/REC/on routing"}},
      {"outputs",
       [&] {
         ShowPage(TMainForm::pgOutputSources, "pcOutputSources", spOutUSB);
         Control<QComboBox>("cmbUSBOutsourceSelect").setCurrentIndex(1);  // USB 2
         ASSERT_TRUE(SyncWithUnit());
         StepOnce(Control<QSpinBox>("editUSBOutsourceGain"));
       },
       MPU_OP_OUTSRC_GAIN,
       {"outputs/USB 2/gain/left", "outputs/USB 2/gain/right"}},
      {"mix buses and limiters",
       [&] {
         ShowPage(TMainForm::pgOutputSources, "pcOutputSources", spOutMixBuses);
         Control<QComboBox>("cmbMainLimiterMixBusSelect").setCurrentIndex(static_cast<int>(BusId::REC));
         ASSERT_TRUE(SyncWithUnit());
         StepOnce(Control<QSpinBox>("editMainLimiterThreshold"));
       },
       MPU_OP_MIXBUS_LIMITER,
       {"buses/REC/limiter/threshold"}},
      {"monitors",
       [&] {
         ShowPage(TMainForm::pgOutputSources, "pcOutputSources", spOutMonitors);
         StepOnce(Control<QSpinBox>("editCUELSVolumeAdjustment"));
       },
       MPU_OP_MONITOR_VOLUME_ADJUST,
       {"monitors/CUELS/volume adjust"}},
      {"control-room presets",
       [&] { PickNext(Control<QComboBox>("cmbCRMonitorUserPresetSource")); },  // same sub-page
       MPU_OP_CR_PRESET_SOURCE,
       {"presets/USER/source"}},
      {"talkback",
       [&] {
         ShowPage(TMainForm::pgTalkback);
         Click(Control<QCheckBox>("chkOTBOutsourceAlwaysOn"));
       },
       MPU_OP_TALKBACK_CONFIG,
       {"talkback/always on"}},
      {"GPIO",
       [&] {
         ShowPage(TMainForm::pgGPIO, "pcGPIOCircuits", 0);
         Click(Control<QCheckBox>("chkInSourceNormallyClosedGPI1"));
       },
       MPU_OP_GPI_CONFIG,
       {"gpio/AES1-1/input/normally closed"}},
      {"mixer settings",
       [&] {
         ShowPage(TMainForm::pgSystem);
         StepOnce(Control<QSpinBox>("editMixerSummingGain"));
       },
       MPU_OP_MIXER_SETTINGS,
       {"mixer/summing gain"}},
      {"console list: brightness",
       [&] {
         auto& edit = Control<QSpinBox>("editConsolesBrightness");  // same page
         std::vector<std::uint32_t> before;
         for (int i = 0; i < form->MPU().ConsoleCount(); ++i) before.push_back(form->MPU().Consoles(i)->Brightness());
         StepOnce(edit);
         for (std::size_t i = 0; i < before.size(); ++i)
           if (before[i] != static_cast<std::uint32_t>(edit.value() - 1))
             brightness << QStringLiteral("consoles/%1/brightness").arg(i + 1);
         ASSERT_FALSE(brightness.isEmpty());
       },
       MPU_OP_CONSOLE_BRIGHTNESS,
       {}},  // `brightness`
      {"channel strips",
       [&] {
         ShowPage(TMainForm::pgChannelStrips);
         // "==NONE==": a source may be on one strip only, and none moves
         // from another strip.
         auto& source = Control<QComboBox>("cmbStripAssignSource12");
         ASSERT_NE(source.currentIndex(), 0);
         source.setCurrentIndex(0);
       },
       MPU_OP_STRIP_ASSIGN_SOURCE,
       {"strips/13/source"}},
  };

  QStringList expected;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.family);
    c.change();
    if (::testing::Test::HasFatalFailure()) return;
    answered.clear();
    ASSERT_TRUE(SyncWithUnit());
    EXPECT_NE(std::find(answered.begin(), answered.end(), c.answer), answered.end()) << "the unit did not report it";
    expected << c.paths;
  }
  expected << brightness;
  expected.sort();

  openFileAnswers = {saveFileAnswer};
  Run("actCompareWithUnit");
  ASSERT_TRUE(Control<QCheckBox>(dialog, "chkOnlyDifferences")->isChecked());
  QStringList listed = dialog->ShownPaths();
  listed.sort();
  EXPECT_EQ(listed.join("\n").toStdString(), expected.join("\n").toStdString());

  openFileAnswers = {saveFileAnswer};
  Run("actApplySnapshot");
  EXPECT_TRUE(errorBoxes.empty());
  EXPECT_TRUE(dialog->ShownPaths().isEmpty());
  openFileAnswers = {saveFileAnswer};
  Run("actCompareWithUnit");
  EXPECT_TRUE(dialog->ShownPaths().isEmpty()) << dialog->ShownPaths().join(", ").toStdString();
}

// The System page sends the mixer settings as one record and shows the
// signal thresholds in whole dBu and the temperatures and humidity in whole
// units: a change of one of them leaves the others as the unit holds them.
TEST_F(SnapshotDialogOnSimulatedUnit, AMixerSettingChangedOnItsPageLeavesTheRoundedOnesAsTheyWere) {
  const struct {
    const char* name;
    TMPUCommandMsg state;          // the unit's values the page shows rounded
    std::function<void()> change;  // on the page
    QStringList paths;
  } cases[] = {
      {"mixer settings: half-dB thresholds and tenths of degrees",
       cmd::MixerSettings(TMPUMixerSettingsMessage{-7, 61, 10, 5, -3, 0, 455, 551, 652, 803, 0, 0}),
       [&] {
         ShowPage(TMainForm::pgSystem);
         StepOnce(Control<QSpinBox>("editMixerSummingGain"));
       },
       {"mixer/summing gain"}},
      {"mixer settings: the changed threshold goes, the rest stays",
       cmd::MixerSettings(TMPUMixerSettingsMessage{-7, 61, 10, 5, -3, 0, 455, 551, 652, 803, 0, 0}),
       [&] { StepOnce(Control<QSpinBox>("editMixerSignalOnLevel")); },
       {"mixer/signal on threshold"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.state);
    ASSERT_TRUE(SyncWithUnit());
    saveFileAnswer = Path("before.json");
    Run("actSaveSnapshot");
    c.change();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(SyncWithUnit());
    openFileAnswers = {saveFileAnswer};
    Run("actCompareWithUnit");
    EXPECT_EQ(dialog->ShownPaths().join("\n").toStdString(), c.paths.join("\n").toStdString());
  }
}

// The state before an apply is also a file of the state folder, named by
// time and serial, logged, and only the newest ten are kept.
TEST_F(SnapshotDialogOnSimulatedUnit, TheStateBeforeAnApplyIsKeptInAFileOfTheStateFolder) {
  const QDir undo(UndoFolder());
  ASSERT_TRUE(undo.path().startsWith(stateHome.path())) << undo.path().toStdString();
  // Older copies, one more than are kept, and files of someone else.
  ASSERT_TRUE(undo.mkpath("."));
  QStringList older;
  for (int i = 0; i < kUndoFilesKept + 1; ++i)
    older << UndoFileName("MPU-SIM-0001", QDateTime(QDate(2020, 1, 1), QTime(0, 0, i), Qt::UTC));
  for (const QString& name : older + QStringList{"notes.json", "kept.txt"}) {
    QFile f(undo.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
  }

  saveFileAnswer = Path("before.json");
  Run("actSaveSnapshot");
  Send(cmd::InSourceSystemGain(kSrcMic1 + 2, 52, 52));
  saveFileAnswer = Path("changed.json");
  Run("actSaveSnapshot");
  const snapshot::ReadResult changed = snapshot::LoadSnapshotFile(saveFileAnswer.toStdString());
  ASSERT_TRUE(changed.Snap) << changed.Error;

  openFileAnswers = {Path("before.json")};
  Run("actApplySnapshot");
  ASSERT_TRUE(errorBoxes.empty()) << errorBoxes.front().toStdString();
  EXPECT_TRUE(dialog->CanUndo());  // the copy in memory stays as it was

  // The newest ten undo copies are left; other files are not touched.
  QStringList copies = undo.entryList({"*.json"}, QDir::Files, QDir::Name);
  copies.removeAll("notes.json");
  ASSERT_EQ(copies.size(), kUndoFilesKept) << copies.join(", ").toStdString();
  EXPECT_EQ(copies.mid(0, kUndoFilesKept - 1), older.mid(2));
  EXPECT_TRUE(undo.exists("notes.json"));
  EXPECT_TRUE(undo.exists("kept.txt"));
  const QString copy = undo.filePath(copies.last());
  EXPECT_TRUE(copies.last().endsWith("Z-" + QString::fromStdString(changed.Snap->Unit.UsbSerial) + ".json"))
      << copies.last().toStdString();
  EXPECT_EQ(QFileInfo(undo.path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

  // It holds the unit's state before the apply, and the trace log says where.
  const snapshot::ReadResult kept = snapshot::LoadSnapshotFile(copy.toStdString());
  ASSERT_TRUE(kept.Snap) << kept.Error;
  EXPECT_TRUE(snapshot::Diff(*kept.Snap, *changed.Snap).empty());
  EXPECT_FALSE(snapshot::Diff(*kept.Snap, *dialog->UnitSnapshot()).empty());
  EXPECT_TRUE(form.Log().filter("before the apply is saved to " + copy).size() == 1) << form.Log().join("\n").toStdString();
}

// A state folder that cannot be written does not stop the apply: the copy
// in memory is still there and the trace log says the file is missing.
TEST_F(SnapshotDialogOnSimulatedUnit, AnUndoFileThatCannotBeWrittenIsLoggedAndTheApplyGoesOn) {
  QFile blocker(stateHome.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("XDG_STATE_HOME", blocker.fileName().toLocal8Bit());

  saveFileAnswer = Path("before.json");
  Run("actSaveSnapshot");
  Send(cmd::InSourceSystemGain(kSrcMic1 + 2, 52, 52));
  openFileAnswers = {saveFileAnswer};
  Run("actApplySnapshot");
  EXPECT_TRUE(errorBoxes.empty());
  EXPECT_TRUE(dialog->CanUndo());
  EXPECT_TRUE(dialog->ShownPaths().isEmpty());
  EXPECT_EQ(form.Log().filter("before the apply was not saved to a file").size(), 1) << form.Log().join("\n").toStdString();
}

TEST(UndoFileName, TimeFirstAndTheSerialReducedToAPlainName) {
  const QDateTime at(QDate(2026, 12, 13), QTime(17, 5, 12, 345), Qt::UTC);
  const struct {
    std::string serial;
    QString name;
  } cases[] = {
      {"MPU-SIM-0001", "20261213T170512.345Z-MPU-SIM-0001.json"},
      {"../../etc/passwd", "20261213T170512.345Z-_._.._etc_passwd.json"},
      {".hidden", "20261213T170512.345Z-_hidden.json"},
      {"", "20261213T170512.345Z-unknown.json"},
      {"a b\xe9/c", "20261213T170512.345Z-a_b__c.json"},
      {std::string(100, 'X'), "20261213T170512.345Z-" + QString(64, 'X') + ".json"},
  };
  for (const auto& c : cases) EXPECT_EQ(UndoFileName(c.serial, at), c.name) << c.serial;
  // Another time zone is written as UTC.
  EXPECT_EQ(UndoFileName("S", at.toOffsetFromUtc(3600)), "20261213T170512.345Z-S.json");
}

TEST_F(SnapshotDialogOnSimulatedUnit, FilesThatCannotBeUsedSendNothing) {
  saveFileAnswer = Path("good.json");
  Run("actSaveSnapshot");
  QFile good(saveFileAnswer);
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(good.readAll());
  // A good file, spoiled in one place each.
  const struct {
    const char* name;
    QString text;
    const char* error;  // in the box
  } cases[] = {
      {"cut.json", text.left(text.size() / 2), "not JSON"},
      {"unknown-path.json",
       QString(text).replace("\"settings\": {", "\"settings\": {\n    \"inputs/MIC 99/gain/left\": 1,"),
       "inputs/MIC 99"},
      {"wrong-type.json",
       QString(text).replace(QRegularExpression("\"inputs/MIC 1/fader\": [-0-9.]+"), "\"inputs/MIC 1/fader\": \"loud\""),
       "inputs/MIC 1/fader"},
      {"twice.json", QString(text).replace("\"settings\": {", "\"settings\": {\n    \"inputs/MIC 1/on\": false,"),
       "twice"},
      {"newer.json", QString(text).replace("\"schema_version\": 1,", "\"schema_version\": 99,"), "schema_version"},
      {"deep.json", QString(text).replace("\"tool\": ", "\"x\": [[[[[[[[[[[[]]]]]]]]]]]], \"tool\": "), "nested"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.text, text);
    QFile f(Path(c.name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.text.toUtf8());
    f.close();
    errorBoxes.clear();
    const std::uint64_t before = PacketsReceived();
    openFileAnswers = {Path(c.name)};
    Run("actApplySnapshot");
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_TRUE(errorBoxes[0].contains(c.error, Qt::CaseInsensitive)) << errorBoxes[0].toStdString();
    EXPECT_EQ(PacketsReceived(), before);
    EXPECT_FALSE(dialog->CanUndo());
  }
  EXPECT_TRUE(questions.empty());
}

TEST_F(SnapshotDialogOnSimulatedUnit, AFileOfAnotherUnitTypeAsksFirstAndSaysWhatIsSkipped) {
  saveFileAnswer = Path("unit.json");
  Run("actSaveSnapshot");
  QFile saved(saveFileAnswer);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(saved.readAll());
  // Taken from a unit with four consoles: a brightness to send, a console
  // count (read-only) to skip.
  text.replace(QRegularExpression("\"type\": \"[^\"]*\""), "\"type\": \"modules 1 2 17 33, 8 consoles, 32 strips\"");
  text.replace(QRegularExpression("\"consoles/count\": [0-9]+"), "\"consoles/count\": 4");
  text.replace(QRegularExpression("\"consoles/1/brightness\": [0-9]+"), "\"consoles/1/brightness\": 1");
  QFile other(Path("other.json"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write(text.toUtf8());
  other.close();

  // Answered No: nothing is sent.
  openFileAnswers = {other.fileName()};
  Run("actApplySnapshot");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_TRUE(questions[0].contains("another unit type")) << questions[0].toStdString();
  EXPECT_TRUE(questions[0].contains("consoles/count")) << questions[0].toStdString();
  EXPECT_TRUE(questions[0].contains("1 settings would be sent")) << questions[0].toStdString();
  EXPECT_EQ(Control<QLabel>(dialog, "lblSnapshotStatus")->text(), "Nothing was sent.");
  EXPECT_FALSE(dialog->CanUndo());
  openFileAnswers = {saveFileAnswer};
  Run("actCompareWithUnit");
  EXPECT_TRUE(dialog->ShownPaths().isEmpty());

  // Answered Yes: the brightness goes, the count stays.
  answerYes = true;
  openFileAnswers = {other.fileName()};
  Run("actApplySnapshot");
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_TRUE(dialog->CanUndo());
  EXPECT_EQ(dialog->ShownPaths(), QStringList{"consoles/count"});
  EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(SnapshotDialogOnSimulatedUnit, NothingIsReadOrSentWhileAFirmwareTransferRuns) {
  saveFileAnswer = Path("during-transfer.json");
  // Programming asked for, the unit silent: the request stays on its way.
  unit->Inject(test::FaultOf("silence"));
  form->MPU().RequestFirmwareProgramming(33, 0, 128);
  ASSERT_TRUE(form->MPU().FirmwareProgramRequested());
  Run("actSaveSnapshot");
  ASSERT_EQ(errorBoxes.size(), 1u);
  EXPECT_TRUE(errorBoxes[0].contains("firmware transfer"));
  EXPECT_FALSE(QFile::exists(saveFileAnswer));
  unit->ClearFaults();
}

TEST_F(SnapshotDialogOnSimulatedUnit, AUnitThatStopsAnsweringLeavesAnIncompleteFile) {
  saveFileAnswer = Path("silent.json");
  unit->Inject(test::FaultOf("silence"));
  unit->Sync();
  Run("actSaveSnapshot");
  ASSERT_EQ(errorBoxes.size(), 1u);
  EXPECT_TRUE(errorBoxes[0].contains("incomplete")) << errorBoxes[0].toStdString();
  const snapshot::ReadResult saved = snapshot::LoadSnapshotFile(saveFileAnswer.toStdString());
  ASSERT_TRUE(saved.Snap) << saved.Error;
  EXPECT_FALSE(saved.Snap->Complete());
  // Nothing filled in: a value is there only when its family answered (an
  // answer to the window's own requests may still have been on its way).
  EXPECT_FALSE(saved.Snap->State(snapshot::Family::Inputs).Complete);
  const snapshot::Catalogue& cat = snapshot::Catalogue::Get();
  for (std::size_t i = 0; i < saved.Snap->Values.size(); ++i) {
    if (!saved.Snap->Values[i]) continue;
    EXPECT_TRUE(saved.Snap->State(cat.Setting(i).Fam).Complete) << cat.Setting(i).Path;
  }
  unit->ClearFaults();
}

}  // namespace
}  // namespace mpu::pages
