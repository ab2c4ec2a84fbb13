// The Snapshot menu and its dialog on the simulated unit: save, a change in
// every family found by a comparison with the file (and filtered by family),
// apply, undo; a file of another unit type asks first and names what it
// skips; files that cannot be used and a running firmware transfer send
// nothing; a unit that stops answering leaves a marked file.
#include <QAction>
#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "fixtures/unit_profiles.h"
#include "pages/snapshot/snapshot_dialog.h"
#include "pages/window/main_form.h"
#include "protocol/commands.h"
#include "snapshot/diff.h"
#include "protocol/id_tables.h"
#include "simulator/simulated_mpu.h"
#include "snapshot/catalogue.h"
#include "snapshot/snapshot_file.h"
#include "usb/simulated_driver.h"

namespace mpu::pages {
namespace {

using test::WaitFor;

class SnapshotDialogOnSimulatedUnit : public ::testing::Test {
 protected:
  void SetUp() override {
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
    ASSERT_TRUE(form->MPU().Connect());
    ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
    dialog = form->findChild<TSnapshotDialog*>("SnapshotDialog");
    ASSERT_NE(dialog, nullptr);
  }

  void TearDown() override {
    form->MPU().SetActive(false);
    form.reset();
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
  EXPECT_EQ(dialog->pbSnapshot->value(), dialog->pbSnapshot->maximum());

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
  ASSERT_TRUE(dialog->chkOnlyDifferences->isChecked());
  EXPECT_EQ(dialog->ShownPaths(), expected);
  // The file's value beside the unit's, as the pages show them.
  EXPECT_EQ(dialog->tblSnapshot->item(2, TSnapshotDialog::colB)->text(), "-1.5 dB");
  // The family filter and the text filter.
  dialog->cmbFamily->setCurrentText("Mixer settings");
  EXPECT_EQ(dialog->ShownPaths(), QStringList{"mixer/signal on threshold"});
  dialog->cmbFamily->setCurrentIndex(0);
  dialog->editFilter->setText("limiter");
  EXPECT_EQ(dialog->ShownPaths().size(), 3);
  dialog->editFilter->clear();
  // Every setting, not only the differences.
  dialog->chkOnlyDifferences->setChecked(false);
  EXPECT_EQ(static_cast<std::size_t>(dialog->ShownPaths().size()), saved.Snap->ValueCount());
  dialog->chkOnlyDifferences->setChecked(true);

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
  EXPECT_EQ(dialog->lblSnapshotStatus->text(), "Nothing was sent.");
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
