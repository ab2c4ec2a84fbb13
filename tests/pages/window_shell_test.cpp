// The window around the pages: the remembered layout, the file choices'
// folders, the status bar, the shortcuts, the access keys, the docks, the
// palette choice and the protection mode.
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>

#include "device/frame_tap.h"
#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "form_fixture.h"
#include "monitor/frames_widget.h"
#include "pages/command_assembly/command_assembly_page.h"
#include "pages/system/system_page.h"
#include "pages/window/main_form.h"
#include "pages/window/window_docks.h"
#include "pages/window/window_menus.h"
#include "pages/kit/main_page.h"
#include "pages/window/mnemonics.h"
#include "pages/window/window_status.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace mpu::pages {
namespace {

using test::WaitFor;
using Choice = TMainForm::TPaletteChoice;

// A window on the simulated unit, not connected. File dialogs are answered
// by ExecDialog: it notes where each one starts and chooses `chooseFile`
// (cancels when empty).
class WindowShell : public ::testing::Test {
 protected:
  // Every test starts with a fresh, unconnected window built by Make.
  void SetUp() override { Make(); }
  // The unit connection is made inactive before the window is destroyed. The null check covers a
  // window that was never built.
  void TearDown() override {
    if (form) form->MPU().SetActive(false);
    form.reset();
  }

  // Builds a new window on the simulated unit. The unit is created only once, so a second Make
  // talks to the same unit. Error boxes and questions are recorded rather than shown, every
  // question is answered no, and file dialogs go to ExecDialog.
  void Make() {
    // The old window is destroyed before the new one is built.
    form.reset();
    if (!unit) unit = std::make_shared<sim::SimulatedMpu>(sim::SimulatorConfig{});
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
    form->ShowErrorBox = [this](const QString&, const QString& text) { errors << text; };
    form->AskYesNo = [this](const QString&, const QString& text) {
      questions << text;
      return false;
    };
    form->ExecFileDialog = [this](QFileDialog& dialog) { return ExecDialog(dialog); };
    form->show();
  }

  // Clicks Connect and waits for csOpened. It returns false if WaitFor times out.
  bool Connect() {
    QTest::mouseClick(Control<QPushButton>(form, "btnConnect"), Qt::LeftButton);
    return WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; });
  }

  // Records where the dialog starts and which file name it suggests. It then shows the dialog to
  // check the detail view's columns, and finally cancels (when chooseFile is empty) or selects
  // chooseFile.
  bool ExecDialog(QFileDialog& dialog) {
    dialogStarts << dialog.directory().absolutePath();
    const QStringList selected = dialog.selectedFiles();
    // An empty entry is added when no file is suggested, so dialogNames stays aligned with
    // dialogStarts.
    dialogNames << (selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName());
    // As the user sees it: no column cut, the name column the widest.
    dialog.show();
    // Events are pumped so the dialog has laid out its view before the column sizes are read.
    test::Pump(20);
    if (auto* tree = dialog.findChild<QTreeView*>("treeView"); tree && tree->isVisible()) {
      const QHeaderView* header = tree->header();
      int total = 0;
      for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c)) total += header->sectionSize(c);
      // The visible columns together may exceed the viewport width by at most one pixel.
      EXPECT_LE(total, tree->viewport()->width() + 1);
      // The loop starts at column 1 because each visible column is compared with column 0, the
      // name column.
      for (int c = 1; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        EXPECT_GE(header->sectionSize(0), header->sectionSize(c)) << "column " << c;
      }
    } else {
      ADD_FAILURE() << "the file dialog shows no detail view";
    }
    dialog.hide();
    if (chooseFile.isEmpty()) return false;
    // Returning true after selectFile stands in for the user pressing OK on that file.
    dialog.selectFile(chooseFile);
    return true;
  }

  QString Status(QLabel* label) const { return label->text(); }

  // Kept across Make, so a rebuilt window reaches the same simulated unit.
  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  // Filled by the hooks: error texts, question texts, each dialog's start folder and its suggested
  // file name.
  QStringList errors, questions, dialogStarts, dialogNames;
  // The file ExecDialog chooses. Empty means the dialog is cancelled.
  QString chooseFile;
};

// ---------------------------------------------------------------------------
// Remembered layout

TEST_F(WindowShell, LayoutAndChoicesAreRememberedAndNothingAboutTheUnit) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("tool.conf");
  ASSERT_TRUE(QDir(dir.path()).mkpath("images"));
  const QString image = dir.filePath("images/host.bin");
  // An empty image file, so the open dialog has something to select.
  QFile(image).open(QIODevice::WriteOnly);
  {
    // The settings object lives only in this block. QSettings writes pending changes when it is
    // destroyed, so the file can be read afterward.
    QSettings settings(path, QSettings::IniFormat);
    form->UseSettings(&settings);
    ASSERT_TRUE(Connect());  // the unit's serial and versions are there to be stored
    ASSERT_FALSE(form->MPU().DeviceSN().isEmpty());
    form->resize(1100, 620);
    form->PageControl()->setCurrentIndex(TMainForm::pgOutputSources);
    form->findChild<QTabWidget*>("pcOutputSources")->setCurrentIndex(3);
    form->findChild<QTabWidget*>("pcMPUHealth")->setCurrentIndex(2);
    Control<QCheckBox>(form->PageOf<TSystemPage>(), "chkAutoLogon")->setChecked(true);
    // The checkbox is ticked by default (see the out-of-range test), so this single click stores
    // it as off.
    Control<QCheckBox>(form, "chkAutoReconnect")->click();
    Control<QSpinBox>(form, "editReconnectInterval")->setValue(12);
    actPalette(*form, static_cast<int>(Choice::Dark))->trigger();
    Control<QAction>(form, "actProtectOnAir")->trigger();
    Control<QAction>(form, "actShowFrames")->trigger();
    chooseFile = image;
    // The suggested folder is missing. Choosing the image makes its folder the remembered one for
    // image files.
    ASSERT_EQ(form->GetOpenFileName("Load Firmware Image", "/no/such/folder", "Image files (*.bin *.img)"), image);
    form->SaveSettings();  // as the window does when it closes
  }
  // The raw file is searched so that no key name or value can hide the unit's serial.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  EXPECT_FALSE(stored.contains(form->MPU().DeviceSN().toUtf8())) << stored.toStdString();
  EXPECT_FALSE(stored.contains("serial"));

  // A fresh window on the same unit reads the stored values back through UseSettings.
  Make();
  std::vector<Choice> palettes;
  QObject receiver;  // ends the connection before `palettes` goes
  QObject::connect(form.get(), &TMainForm::PaletteChoiceChanged, &receiver, [&](Choice c) { palettes.push_back(c); });
  QSettings settings(path, QSettings::IniFormat);
  // UseSettings applies the stored values, and the pump lets any deferred ones take effect before
  // checks run.
  form->UseSettings(&settings);
  test::Pump(5);
  EXPECT_EQ(form->size(), QSize(1100, 620));
  EXPECT_EQ(form->PageControl()->currentIndex(), TMainForm::pgOutputSources);
  EXPECT_EQ(form->findChild<QTabWidget*>("pcOutputSources")->currentIndex(), 3);
  EXPECT_EQ(form->findChild<QTabWidget*>("pcMPUHealth")->currentIndex(), 2);
  EXPECT_TRUE(Control<QCheckBox>(form->PageOf<TSystemPage>(), "chkAutoLogon")->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(form, "chkAutoReconnect")->isChecked());
  EXPECT_FALSE(form->MPU().AutoReconnect());
  EXPECT_EQ(Control<QSpinBox>(form, "editReconnectInterval")->value(), 12);
  EXPECT_EQ(form->MPU().AutoReconnectInterval(), 12u);
  EXPECT_EQ(form->Menus().PaletteChoice(), Choice::Dark);
  // Loading the dark palette emits exactly one PaletteChoiceChanged.
  EXPECT_EQ(palettes, std::vector<Choice>{Choice::Dark});
  EXPECT_TRUE(actPalette(*form, static_cast<int>(Choice::Dark))->isChecked());
  EXPECT_TRUE(form->ProtectOnAirActions());
  EXPECT_TRUE(Control<QAction>(form, "actProtectOnAir")->isChecked());
  EXPECT_TRUE(form->Docks().FramesDock()->isVisible());
  EXPECT_FALSE(form->Docks().TraceLogDock()->isVisible());
  // The next firmware file starts where the last one was taken.
  chooseFile.clear();
  // The home folder is suggested, yet the dialog opens in the images folder where the last image
  // was taken.
  form->GetOpenFileName("Load Firmware Image", QDir::homePath(), "Image files (*.bin *.img);;Any file (*)");
  EXPECT_EQ(dialogStarts.back(), dir.filePath("images"));
}

TEST_F(WindowShell, StoredValuesOutOfRangeLeaveTheDefaults) {
  QTemporaryDir dir;
  const QString path = dir.filePath("tool.conf");
  {
    QSettings s(path, QSettings::IniFormat);
    s.setValue("window/geometry", QByteArray("not a geometry"));
    // 300 bytes that cannot be read as a window state.
    s.setValue("window/state", QByteArray(300, '\xff'));
    s.setValue("pages/current", 42);
    s.setValue("pages/sub/pcOutputSources", -3);
    s.setValue("pages/sub/pcMPUHealth", "two");
    s.setValue("connection/autoReconnect", "maybe");
    // 999 is refused, and the interval keeps its default of 7 in both the editor and the unit
    // object.
    s.setValue("connection/reconnectInterval", 999);
    s.setValue("session/autoLogon", 7);
    s.setValue("view/palette", "purple");
    s.setValue("view/protectOnAir", "sometimes");
    s.setValue("folders/bin", "relative/folder");
    s.setValue("folders/txt", "/no/such/folder");
  }
  QSettings settings(path, QSettings::IniFormat);
  form->UseSettings(&settings);
  // Every bad value leaves its default: default size, System page, first sub-tabs, auto reconnect
  // on, no auto logon, desktop palette, protection off.
  EXPECT_EQ(form->size(), QSize(TMainForm::kDefaultWidth, TMainForm::kDefaultHeight));
  EXPECT_EQ(form->PageControl()->currentIndex(), TMainForm::pgSystem);
  EXPECT_EQ(form->findChild<QTabWidget*>("pcOutputSources")->currentIndex(), 0);
  EXPECT_EQ(form->findChild<QTabWidget*>("pcMPUHealth")->currentIndex(), 0);
  EXPECT_TRUE(Control<QCheckBox>(form, "chkAutoReconnect")->isChecked());
  EXPECT_EQ(Control<QSpinBox>(form, "editReconnectInterval")->value(), 7);
  EXPECT_EQ(form->MPU().AutoReconnectInterval(), 7u);
  EXPECT_FALSE(Control<QCheckBox>(form->PageOf<TSystemPage>(), "chkAutoLogon")->isChecked());
  EXPECT_EQ(form->Menus().PaletteChoice(), Choice::Desktop);
  EXPECT_FALSE(form->ProtectOnAirActions());
  // The relative folder is not kept.
  EXPECT_TRUE(form->Folders().Folder("bin").isEmpty());
  // A remembered folder that is gone: the home folder.
  form->GetSaveFileName("Save", "Tracelog", "Text file (*.txt)");
  EXPECT_EQ(dialogStarts.back(), QDir::homePath());
}

// ---------------------------------------------------------------------------
// File choices: they opened at "/" when the suggested folder was missing.

TEST_F(WindowShell, FileChoicesStartInTheFolderLastUsedElseHome) {
  QTemporaryDir dir;
  const QString images = dir.filePath("images"), logs = dir.filePath("logs");
  QDir(dir.path()).mkpath("images");
  QDir(dir.path()).mkpath("logs");
  QFile(images + "/a.bin").open(QIODevice::WriteOnly);

  // One dialog call: its kind, suggested path and filter, the file to choose, and the start folder
  // and suggested name the dialog must show.
  struct Step {
    const char* what;
    bool save;
    QString start, filter, choose;
    QString expectedFolder, expectedName;
  };
  // Traced: the first step falls back to home because the suggested folder is missing, and
  // choosing a.bin remembers the images folder. The next image steps start there although their
  // filter texts differ. The save step also keeps the suggested name fw_1.bin. Text files start at
  // home and then remember logs separately. An existing suggested folder is used when no folder
  // has been remembered for that kind.
  const Step steps[] = {
      {"a missing suggested folder", false, "/no/such/Documents", "Image files (*.bin *.img)", images + "/a.bin",
       QDir::homePath(), ""},
      {"the folder last used for images", false, "/no/such/Documents", "Image files (*.bin)", "", images, ""},
      {"a suggested file name in it", true, "/no/such/Documents/fw_1.bin", "Image file (*.bin)", "", images,
       "fw_1.bin"},
      {"another kind of file starts apart", true, "Tracelog", "Text file (*.txt)", logs + "/t.txt",
       QDir::homePath(), "Tracelog"},
      {"and is remembered apart", true, "Tracelog", "Text file (*.txt)", "", logs, "Tracelog"},
      {"an existing suggested folder while none was used", false, dir.path(), "Captures (*.pcapng)", "",
       dir.path(), ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    chooseFile = step.choose;
    // Save steps use the save dialog and the others the open dialog. The returned path must be
    // exactly what ExecDialog chose, or empty when it cancelled.
    const QString chosen = step.save ? form->GetSaveFileName("t", step.start, step.filter)
                                     : form->GetOpenFileName("t", step.start, step.filter);
    EXPECT_EQ(chosen, step.choose);
    EXPECT_EQ(dialogStarts.back(), step.expectedFolder);
    if (step.save) {
      EXPECT_EQ(dialogNames.back(), step.expectedName);
    }
  }
  // The pages' choices and the Frames dock's go the same way.
  chooseFile.clear();
  // The hooks used by the pages go through the same memory and start in the images folder.
  form->Host().Hooks().GetOpenFileName("Load Firmware Image", "/no/such/Documents", "Image files (*.bin *.img)");
  EXPECT_EQ(dialogStarts.back(), images);
  // The Frames dock's Open button must open exactly one dialog, and that dialog starts at home,
  // not in the images folder.
  const int before = dialogStarts.size();
  form->Docks().FramesWidget()->findChild<QPushButton*>("btnOpen")->click();
  ASSERT_EQ(dialogStarts.size(), before + 1);
  EXPECT_EQ(dialogStarts.back(), QDir::homePath());
}

// ---------------------------------------------------------------------------
// Status bar

TEST(WindowStatusTexts, AgesRatesAndVersions) {
  // Traced: 3723 s is 1 h 2 min 3 s, shown as "1:02:03"; under an hour only minutes and seconds
  // appear, and a negative age shows "0:00".
  const std::pair<std::int64_t, const char*> ages[] = {
      {0, "0:00"}, {7, "0:07"}, {65, "1:05"}, {3599, "59:59"}, {3723, "1:02:03"}, {-5, "0:00"}};
  for (const auto& [seconds, text] : ages) EXPECT_EQ(KeyAgeText(seconds).toStdString(), text) << seconds;
  // Negative rates show "-". Values round to one decimal, and 10 or more show none: 9.94 gives
  // "9.9/s", while 9.96 rounds up to "10/s".
  const std::pair<double, const char*> rates[] = {
      {-1, "-"}, {0, "0/s"}, {0.01, "0/s"}, {0.4, "0.4/s"}, {9.94, "9.9/s"}, {9.96, "10/s"}, {25.4, "25/s"}};
  for (const auto& [rate, text] : rates) EXPECT_EQ(RateText(rate).toStdString(), text) << rate;
  // The build number is zero-padded to four digits.
  EXPECT_EQ(VersionText(1, 42, 31), "1.42.0031");
}

TEST_F(WindowShell, TheStatusBarShowsUnitConnectionSessionMassUpdateRatesAndTheLastError) {
  EXPECT_EQ(Status(Control<QLabel>(form, "lblStatusUnit")), "No unit");
  EXPECT_EQ(Status(Control<QLabel>(form, "lblStatusConnection")), "Closed");
  EXPECT_EQ(Status(Control<QLabel>(form, "lblStatusSession")), "Logged off");
  EXPECT_EQ(Status(Control<QLabel>(form, "lblStatusMassUpdate")), "Mass update off");
  EXPECT_TRUE(Status(Control<QLabel>(form, "lblStatusError")).isEmpty());

  ASSERT_TRUE(Connect());
  TAldraneMPU& mpu = form->MPU();
  QString host;
  // The unit label's "host" version is the firmware whose id is 1, so this loop picks that entry.
  for (std::uint32_t i = 0; i < mpu.FirmwareCount(); ++i)
    if (mpu.FirmwareInfo(i).FirmwareId == 1)
      host = VersionText(mpu.FirmwareInfo(i).VersionMajor, mpu.FirmwareInfo(i).VersionMinor,
                         mpu.FirmwareInfo(i).VersionBuild);
  ASSERT_FALSE(host.isEmpty());
  EXPECT_EQ(Status(Control<QLabel>(form, "lblStatusUnit")), mpu.DeviceSN() + " · host " + host);
  EXPECT_EQ(Status(Control<QLabel>(form, "lblStatusConnection")), "Open");

  TSystemPage* system = form->PageOf<TSystemPage>();
  QTest::mouseClick(Control<QPushButton>(system, "btnLogon"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return mpu.SessionStatus() == ssLoggedOn; }));
  EXPECT_TRUE(Status(Control<QLabel>(form, "lblStatusSession")).startsWith("Logged on · key 0:0")) << Status(Control<QLabel>(form, "lblStatusSession")).toStdString();
  QTest::mouseClick(Control<QPushButton>(system, "btnMassUpdateBegin"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Status(Control<QLabel>(form, "lblStatusMassUpdate")) == "Mass update on"; }));

  // The unit streams its meters: packets come in every second, and the
  // keep-alive and requests go out.
  ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(form, "lblStatusFrames")->text().contains(QRegularExpression("^In [1-9]")); }, 5000))
      << Status(Control<QLabel>(form, "lblStatusFrames")).toStdString();
  EXPECT_GT(mpu.FrameTap()->SeenOut(), 0u);

  QTest::mouseClick(Control<QPushButton>(form, "btnDisconnect"), Qt::LeftButton);
  EXPECT_EQ(Status(Control<QLabel>(form, "lblStatusUnit")), "No unit");
  EXPECT_EQ(Status(Control<QLabel>(form, "lblStatusSession")), "Logged off");
  // An error box leaves its text in the status bar.
  unit->Unplug();
  Control<QCheckBox>(form, "chkAutoReconnect")->click();
  QTest::mouseClick(Control<QPushButton>(form, "btnConnect"), Qt::LeftButton);
  ASSERT_EQ(errors, QStringList{"MPU Device not present on USB bus!"});
  EXPECT_TRUE(Status(Control<QLabel>(form, "lblStatusError")).endsWith("MPU Device not present on USB bus!"));
  unit->Replug();
}

// ---------------------------------------------------------------------------
// Shortcuts, on a connected window whose unit answers what the test says.

class WindowShortcuts : public FormOnFakeUnit {
 protected:
  // Shortcuts reach only the active window, so the test waits until the form has become active.
  void SetUp() override {
    FormOnFakeUnit::SetUp();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  // Sends one key combination to the form, then pumps events so the action runs before any check.
  void Key(const QKeyCombination& key) {
    QTest::keyClick(form.get(), key.key(), key.keyboardModifiers());
    test::Pump(5);
  }
  // Opcodes of the frames NewFrames reports as sent, in order.
  std::vector<std::uint8_t> SentOpcodes() {
    std::vector<std::uint8_t> out;
    for (const test::Packet& p : NewFrames()) out.push_back(CommandOf(p).Opcode());
    return out;
  }
};

TEST_F(WindowShortcuts, PagesDocksRefreshSessionExecuteAndConnection) {
  // Traced: Alt+3 gives index 2 and Alt+9 gives 8. Ctrl+PgDn moves to 9 and 10, then wraps to 0,
  // and Ctrl+PgUp wraps back to 10. Alt+1 returns to 0.
  QTabWidget* pager = form->PageControl();
  // Pages: Alt+1...9, and Ctrl+PgUp/PgDn around the ends.
  const std::pair<QKeyCombination, int> pages[] = {
      {Qt::ALT | Qt::Key_3, 2},          {Qt::ALT | Qt::Key_9, 8},           {Qt::CTRL | Qt::Key_PageDown, 9},
      {Qt::CTRL | Qt::Key_PageDown, 10}, {Qt::CTRL | Qt::Key_PageDown, 0}, {Qt::CTRL | Qt::Key_PageUp, 10},
      {Qt::ALT | Qt::Key_1, 0},
  };
  for (const auto& [key, index] : pages) {
    Key(key);
    EXPECT_EQ(pager->currentIndex(), index) << QKeySequence(key).toString().toStdString();
  }

  // F5 sends the System page's requests again.
  Settle();
  // Settle runs first, so only the frames F5 causes are looked at.
  Key(QKeyCombination(Qt::Key_F5));
  EXPECT_FALSE(SentOpcodes().empty());

  // The docks come and go.
  for (auto [key, dock] : {std::pair{Qt::CTRL | Qt::Key_T, form->Docks().TraceLogDock()},
                           std::pair{Qt::CTRL | Qt::Key_M, form->Docks().FramesDock()}}) {
    // Each shortcut toggles its dock: the first press shows it and the second hides it.
    Key(key);
    EXPECT_TRUE(dock->isVisible()) << dock->objectName().toStdString();
    Key(key);
    EXPECT_FALSE(dock->isVisible()) << dock->objectName().toStdString();
  }

  // Log on and off.
  Settle();
  // Ctrl+L sends one session frame whose first payload byte is 1. Ctrl+Shift+L sends one whose
  // first byte is 0.
  Key(Qt::CTRL | Qt::Key_L);
  std::vector<TMPUCommandMsg> session;
  for (const test::Packet& p : NewFrames()) session.push_back(CommandOf(p));
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(session[0].Opcode(), MPU_OP_SESSION);
  EXPECT_EQ(session[0].Payload()[0], 1);
  Key(Qt::CTRL | Qt::SHIFT | Qt::Key_L);
  session.clear();
  for (const test::Packet& p : NewFrames()) session.push_back(CommandOf(p));
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(session[0].Payload()[0], 0);

  // Execute works on Command Assembly only.
  auto* assembly = form->PageOf<TCommandAssemblyPage>();
  // The command cell is set to $53 while another page is showing. Ctrl+Return sends nothing there
  // and sends opcode 0x53 only once Command Assembly is current.
  Control<QTableWidget>(assembly, "editUSBCommand")->item(0, 1)->setText("$53");
  Settle();
  Key(Qt::CTRL | Qt::Key_Return);
  EXPECT_TRUE(SentOpcodes().empty());
  pager->setCurrentIndex(TMainForm::pgCommandAssembly);
  Settle();
  Key(Qt::CTRL | Qt::Key_Return);
  EXPECT_EQ(SentOpcodes(), std::vector<std::uint8_t>{0x53});

  // Disconnect and connect.
  Key(Qt::CTRL | Qt::SHIFT | Qt::Key_K);
  EXPECT_EQ(form->MPU().ConnectionStatus(), csClosed);
  Key(Qt::CTRL | Qt::Key_K);
  // The connection only has to leave csClosed; it need not have finished opening.
  EXPECT_NE(form->MPU().ConnectionStatus(), csClosed);
}

// ---------------------------------------------------------------------------
// Access keys

TEST(Mnemonics, CaptionsGetTheFirstFreeLetter) {
  struct Case {
    QString text;
    QString taken;
    QString expected;
  };
  // Traced: word initials come before inner letters. With c taken, "Close + Discard Changes" takes
  // D. The single word "Begin" with b taken falls back to its next letter, e. Digits are skipped,
  // text without a free letter is left as it is, and an existing "&" is kept.
  const Case cases[] = {
      {"Begin", "", "&Begin"},
      {"Begin", "b", "B&egin"},
      {"Close + Discard Changes", "c", "Close + &Discard Changes"},
      {"File -> ROM", "f", "File -> &ROM"},
      {"12V", "", "12&V"},  // never a digit: Alt+digit shows a page
      {"<<", "", "<<"},
      {"ab", "ab", "ab"},
      {"E&xit", "", "E&xit"},
  };
  for (const Case& c : cases) {
    QSet<QChar> taken;
    for (QChar ch : c.taken) taken.insert(ch);
    EXPECT_EQ(WithMnemonic(c.text, taken).toStdString(), c.expected.toStdString()) << c.text.toStdString();
  }
  // "&&" is a literal ampersand, so "R&&D" has no access key and "R&&&D" has d. The letter is
  // returned in lower case.
  EXPECT_EQ(MnemonicOf("E&xit"), QChar('x'));
  EXPECT_TRUE(MnemonicOf("R&&D").isNull());
  EXPECT_EQ(MnemonicOf("R&&&D"), QChar('d'));
}

TEST_F(WindowShell, ButtonsShownTogetherNeverShareAnAccessKey) {
  // The access keys used outside the page control. They must include each of these letters, and no
  // page button may reuse any of them.
  const QSet<QChar> bar = MnemonicsIn(form.get(), form->PageControl());
  for (QChar c : {'x', 'c', 'd', 't', 'r', 'i', 'u', 'v'}) EXPECT_TRUE(bar.contains(c)) << c.toLatin1();
  int withKey = 0;
  for (int i = 0; i < kPageCount; ++i) {
    TMainPage* page = form->Page(i);
    // Each button with the chain of sub-pages it sits in; two buttons show
    // together when one chain starts the other.
    struct Entry {
      QPushButton* button;
      QList<QWidget*> chain;
    };
    std::vector<Entry> entries;
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
      // Buttons that belong to another window are skipped.
      if (b->window() != form.get()) continue;
      // A tab widget's pages sit in its stack.
      QList<QWidget*> chain;
      // Walking up from the button to the page, each widget whose parent is a QStackedWidget is
      // one tab page. Prepending keeps the chain ordered from the outermost tab inward.
      for (QWidget* w = b; w != page; w = w->parentWidget())
        if (qobject_cast<QStackedWidget*>(w->parentWidget())) chain.prepend(w);
      entries.push_back({b, chain});
    }
    for (std::size_t a = 0; a < entries.size(); ++a) {
      const QChar key = MnemonicOf(entries[a].button->text());
      if (key.isNull()) continue;
      ++withKey;
      EXPECT_FALSE(bar.contains(key)) << entries[a].button->objectName().toStdString();
      for (std::size_t b = a + 1; b < entries.size(); ++b) {
        const auto& x = entries[a].chain;
        const auto& y = entries[b].chain;
        const auto n = std::min(x.size(), y.size());
        // Two buttons can show together only when one chain is a prefix of the other. Buttons on
        // different tabs of the same tab widget differ within the shared length and are skipped.
        if (x.mid(0, n) != y.mid(0, n)) continue;  // never on screen together
        EXPECT_NE(key, MnemonicOf(entries[b].button->text()))
            << entries[a].button->objectName().toStdString() << " and "
            << entries[b].button->objectName().toStdString();
      }
    }
  }
  // More than 25 buttons must carry keys, so the checks above are not passing on an empty set.
  EXPECT_GT(withKey, 25);
  EXPECT_EQ(MnemonicOf(Control<QPushButton>(form->PageOf<TCommandAssemblyPage>(), "btnUSBMsgExecute")->text()), QChar('e'));
  EXPECT_FALSE(MnemonicOf(Control<QPushButton>(form->PageOf<TSystemPage>(), "btnLogon")->text()).isNull());
}

// ---------------------------------------------------------------------------
// Docks, palette, protection

TEST_F(WindowShell, TheFramesAndTraceLogDocksSitSideBySideAndCanFloat) {
  // Both docks start hidden in the bottom area, and each can be floated and moved.
  QDockWidget* frames = form->Docks().FramesDock();
  QDockWidget* log = form->Docks().TraceLogDock();
  ASSERT_NE(frames, nullptr);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(frames->objectName(), "dockFrames");
  EXPECT_EQ(log->objectName(), "dockTraceLog");
  EXPECT_EQ(frames->widget(), form->Docks().FramesWidget());
  for (QDockWidget* dock : {frames, log}) {
    EXPECT_TRUE(dock->features().testFlag(QDockWidget::DockWidgetFloatable));
    EXPECT_TRUE(dock->features().testFlag(QDockWidget::DockWidgetMovable));
    EXPECT_EQ(form->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    EXPECT_FALSE(dock->isVisible());
  }
  // The trace log's widget goes into its dock; "Show Trace Log" shows it.
  auto* lines = new QLabel("trace log");
  // The label becomes the trace log dock's widget, and the Show Log button then shows that dock.
  form->SetTraceLog(lines);
  EXPECT_EQ(log->widget(), lines);
  QTest::mouseClick(Control<QPushButton>(form, "btnShowLog"), Qt::LeftButton);
  EXPECT_TRUE(log->isVisible());
  Control<QAction>(form, "actShowFrames")->trigger();
  ASSERT_TRUE(frames->isVisible());
  // Beside each other, not one over the other.
  EXPECT_LT(frames->geometry().right(), log->geometry().left());

  // The monitor shows the unit's packets from the start.
  EXPECT_TRUE(form->MPU().FrameTap()->Enabled());
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(WaitFor([&] { return form->Docks().FramesWidget()->Model().rowCount() > 0; }));
  frames->setFloating(true);
  EXPECT_TRUE(frames->isFloating());
}

TEST_F(WindowShell, PaletteChoiceAndProtectionModeFromTheViewMenu) {
  std::vector<Choice> seen;
  QObject receiver;  // ends the connection before `seen` goes
  // A palette change made through the menu actions or through SetPaletteChoice is reported on
  // PaletteChoiceChanged; triggering the current choice again is not.
  QObject::connect(form.get(), &TMainForm::PaletteChoiceChanged, &receiver, [&](Choice c) { seen.push_back(c); });
  EXPECT_EQ(form->Menus().PaletteChoice(), Choice::Desktop);
  EXPECT_TRUE(actPalette(*form, 0)->isChecked());
  actPalette(*form, static_cast<int>(Choice::Light))->trigger();
  actPalette(*form, static_cast<int>(Choice::Dark))->trigger();
  actPalette(*form, static_cast<int>(Choice::Dark))->trigger();  // no change, no signal
  form->Menus().SetPaletteChoice(Choice::Desktop);
  EXPECT_EQ(seen, (std::vector<Choice>{Choice::Light, Choice::Dark, Choice::Desktop}));
  EXPECT_TRUE(actPalette(*form, 0)->isChecked());

  // Off at start: on-air actions go ahead unasked; on, they ask.
  EXPECT_EQ(Control<QAction>(form, "actProtectOnAir")->text().remove('&'), "Protect on-air actions");
  EXPECT_FALSE(Control<QAction>(form, "actProtectOnAir")->isChecked());
  // With protection off the call returns true without asking. With it on, the question goes to
  // AskYesNo, which the fixture answers no, so the call returns false.
  EXPECT_TRUE(ConfirmOnAirAction(form->Host(), "Switch the rail off?"));
  EXPECT_TRUE(questions.isEmpty());
  Control<QAction>(form, "actProtectOnAir")->trigger();
  EXPECT_TRUE(form->Host().ProtectOnAirActions());
  EXPECT_FALSE(ConfirmOnAirAction(form->Host(), "Switch the rail off?"));
  EXPECT_EQ(questions, QStringList{"Switch the rail off?"});
  // Switching protection off from code also unchecks the menu action.
  form->SetProtectOnAirActions(false);
  EXPECT_FALSE(Control<QAction>(form, "actProtectOnAir")->isChecked());
}

}  // namespace
}  // namespace mpu::pages
