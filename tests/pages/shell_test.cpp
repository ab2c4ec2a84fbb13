// The main window's shell against the simulated unit: the connection bar
// through connect, open, disconnect, reconnecting and a refused host
// firmware; the close rule; the texts of the device errors.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "controls/sr_led.h"
#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "fixtures/unit_profiles.h"
#include "device/device_texts.h"
#include "pages/device_info/device_info_page.h"
#include "pages/form_fixture.h"
#include "pages/output_sources/output_sources_page.h"
#include "pages/output_sources/output_video_tally_page.h"
#include "pages/system/consoles_dialog.h"
#include "pages/window/main_form.h"
#include "pages/kit/main_page.h"
#include "pages/system/system_page.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

#include <grp.h>
#include <unistd.h>

namespace mpu::pages {
namespace {

using test::WaitFor;

class Shell : public ::testing::Test {
 protected:
  void Make(sim::SimulatorConfig config = {}) {
    form.reset();
    config.RebootDelay = std::chrono::milliseconds(50);
    unit = std::make_shared<sim::SimulatedMpu>(config);
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
    form->ShowErrorBox = [this](const QString&, const QString& text) { errors << text; };
    QObject::connect(form.get(), &TMainForm::LogLine, [this](const QString& line) {
      // "HH:mm:ss | text": keep the text.
      const int bar = line.indexOf(" | ");
      ASSERT_EQ(bar, 8) << line.toStdString();
      logLines << line.mid(bar + 3);
    });
    form->show();
  }
  void SetUp() override { Make(); }
  void TearDown() override {
    if (form) form->MPU().SetActive(false);
    form.reset();
  }

  QString Led() const { return Control<TSRLED>(form, "ledConnectionStatus")->Caption(); }
  QColor LedColor() const { return Control<TSRLED>(form, "ledConnectionStatus")->LedColor(); }
  void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  bool WaitLed(const QString& caption, int ms = 3000) {
    return WaitFor([&] { return Led() == caption; }, ms);
  }
  QString Memo() const {
    return form->findChild<QPlainTextEdit*>("memoDeviceInfo")->toPlainText();
  }
  void ExpectBar(bool exit, bool connect, bool disconnect) {
    EXPECT_EQ(Control<QPushButton>(form, "btnExit")->isEnabled(), exit);
    EXPECT_EQ(Control<QPushButton>(form, "btnConnect")->isEnabled(), connect);
    EXPECT_EQ(Control<QPushButton>(form, "btnDisconnect")->isEnabled(), disconnect);
  }

  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  QStringList errors;
  QStringList logLines;
};

TEST_F(Shell, StartsClosedWithTheVersionInTheCaption) {
  EXPECT_EQ(Led(), "CLOSED");
  EXPECT_EQ(LedColor(), QColor(0, 128, 255));
  ExpectBar(true, true, false);
  EXPECT_TRUE(form->windowTitle().startsWith("Aldrane MPU USB Communication Test Tool - "));
  EXPECT_GT(form->windowTitle().size(), QString("Aldrane MPU USB Communication Test Tool - ").size());
  EXPECT_EQ(form->PageControl()->count(), 11);
  EXPECT_EQ(form->PageControl()->tabText(0), "System");
  EXPECT_EQ(form->PageControl()->tabText(10), "Command Assembly");
  EXPECT_EQ(Control<QSpinBox>(form, "editReconnectInterval")->value(), 7);
  EXPECT_EQ(Control<QSpinBox>(form, "editReconnectInterval")->minimum(), 2);
  EXPECT_EQ(Control<QSpinBox>(form, "editReconnectInterval")->maximum(), 30);
  EXPECT_EQ(form->MPU().AutoReconnectInterval(), 7u);
}

TEST(DeviceInfoLines, ShowWhatLinuxHasUnderLinuxNames) {
  const QStringList linux = {
      "--------------------- [DEVICE INFO] ---------------------------------",
      "Vendor ID: 0x1209",
      "Instance ID: 1-2.4",
      "Driver ID: 0",
      "Device Interface GUID: ",
      "Instance ID: usb:v1209p2002d0100",
      "ClassGUID: ",
      "Manufacturer: Maker",
      "Service: ",
      "Symbolic Link: /dev/bus/usb/001/005",
      "Device Path: /sys/bus/usb/devices/1-2.4",
      "Bus Number: 1",
      "Connection Speed: High(480Mbit/sec)",
  };
  const QStringList shown = {
      "--------------------- [DEVICE INFO] ---------------------------------",
      "Vendor ID: 0x1209",
      "Bus Port Path: 1-2.4",
      "Device ID: usb:v1209p2002d0100",
      "Manufacturer: Maker",
      "Kernel Driver: none",
      "Device Node: /dev/bus/usb/001/005",
      "Sysfs Path: /sys/bus/usb/devices/1-2.4",
      "Bus Number: 1",
      "Connection Speed: High(480Mbit/sec)",
  };
  EXPECT_EQ(LinuxDeviceInfoLines(linux), shown);
  // A GUID some driver does fill is kept; lines out of order pass unchanged.
  EXPECT_EQ(LinuxDeviceInfoLines({"ClassGUID: {c}", "Instance ID: x"}), (QStringList{"ClassGUID: {c}", "Instance ID: x"}));
  EXPECT_EQ(LinuxDeviceInfoLines({">>>>>> DEVICE CONNECTION CLOSED <<<<<<<"}),
            QStringList{">>>>>> DEVICE CONNECTION CLOSED <<<<<<<"});
}

TEST_F(Shell, ConnectOpenThenDisconnect) {
  Click(Control<QPushButton>(form, "btnConnect"));
  ASSERT_TRUE(WaitLed("OPEN"));
  EXPECT_EQ(LedColor(), QColor(0, 255, 0));
  ExpectBar(false, false, true);
  EXPECT_TRUE(errors.isEmpty());
  const QStringList expected = {"Attempting to open MPU device...", "MPU Device found, waiting for connection...",
                                "MPU device accepted connection", "Connection to MPU established"};
  EXPECT_EQ(logLines.mid(0, 4), expected);
  EXPECT_EQ(Memo(), LinuxDeviceInfoLines(form->MPU().DeviceInfoStrings()).join('\n'));
  EXPECT_FALSE(Memo().contains("GUID")) << Memo().toStdString();
  EXPECT_TRUE(Control<QTimer>(form, "TaskTimer")->isActive());

  Click(Control<QPushButton>(form, "btnDisconnect"));
  EXPECT_EQ(Led(), "CLOSED");
  ExpectBar(true, true, false);
  EXPECT_EQ(logLines.back(), "Connection to MPU closed");
  EXPECT_EQ(Memo(), ">>>>>> DEVICE CONNECTION CLOSED <<<<<<<");
  EXPECT_FALSE(Control<QTimer>(form, "TaskTimer")->isActive());
}

TEST_F(Shell, NoUnitWithAutoReconnectShowsReconnecting) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "Disconnect" : "Auto-Reconnect unchecked");
    unit->Unplug();
    Click(Control<QPushButton>(form, "btnConnect"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(Led(), "RECONNECTING");
    EXPECT_EQ(LedColor(), QColor(255, 0, 0));
    ExpectBar(false, false, true);
    if (variant == 0) Click(Control<QPushButton>(form, "btnDisconnect"));
    else Control<QCheckBox>(form, "chkAutoReconnect")->click();
    EXPECT_EQ(Led(), "CLOSED");
    ExpectBar(true, true, false);
    EXPECT_FALSE(form->MPU().ConnectionLost());
    Control<QCheckBox>(form, "chkAutoReconnect")->setChecked(true);
    form->MPU().SetAutoReconnect(true);
    unit->Replug();
  }
}

TEST_F(Shell, NoUnitWithoutAutoReconnectShowsTheError) {
  unit->Unplug();
  Control<QCheckBox>(form, "chkAutoReconnect")->click();
  ASSERT_FALSE(form->MPU().AutoReconnect());
  Click(Control<QPushButton>(form, "btnConnect"));
  EXPECT_EQ(errors, QStringList{"MPU Device not present on USB bus!"});
  EXPECT_EQ(Led(), "CLOSED");
}

TEST_F(Shell, HostFirmwareOutsideTheRangeIsRefused) {
  for (auto [major, minor] : {std::pair{1, 39}, std::pair{2, 0}}) {
    SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
    sim::SimulatorConfig config;
    config.HostFirmwareMajor = static_cast<std::uint8_t>(major);
    config.HostFirmwareMinor = static_cast<std::uint8_t>(minor);
    Make(config);
    errors.clear();
    Click(Control<QPushButton>(form, "btnConnect"));
    ASSERT_TRUE(WaitFor([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{"This tools requires a host firmware version between 1.40 and 2.00"});
    ASSERT_TRUE(WaitLed("CLOSED"));
    EXPECT_EQ(form->MPU().ConnectionStatus(), csClosed);
    ExpectBar(true, true, false);
  }
}

// Closing the window while connected or reconnecting used to be refused
// without a word: it asks "Disconnect and quit?" (No by default).
TEST_F(Shell, ClosingWhileConnectedOrReconnectingAsksToDisconnect) {
  QStringList questions;
  bool answer = false;
  auto makeAsking = [&] {
    Make();
    form->AskYesNo = [&](const QString&, const QString& text) {
      questions << text;
      return answer;
    };
  };
  // Closed: the window closes without a question.
  makeAsking();
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(questions.isEmpty());

  for (const bool reconnecting : {false, true}) {
    SCOPED_TRACE(reconnecting ? "reconnecting" : "connected");
    makeAsking();
    if (reconnecting) {
      unit->Unplug();
      Click(Control<QPushButton>(form, "btnConnect"));
      ASSERT_EQ(Led(), "RECONNECTING");
    } else {
      Click(Control<QPushButton>(form, "btnConnect"));
      ASSERT_TRUE(WaitLed("OPEN"));
    }
    // No: nothing changes.
    questions.clear();
    answer = false;
    form->close();
    EXPECT_EQ(questions, QStringList{TMainForm::kCloseQuestion});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->MPU().ConnectionStatus(), reconnecting ? csClosed : csOpened);
    EXPECT_EQ(form->MPU().ConnectionLost(), reconnecting);
    // Yes: disconnected, then closed.
    answer = true;
    form->close();
    EXPECT_EQ(questions.size(), 2);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->MPU().ConnectionStatus(), csClosed);
    EXPECT_FALSE(form->MPU().ConnectionLost());
    EXPECT_FALSE(form->MPU().Active());
    if (reconnecting) unit->Replug();
  }
}

TEST_F(Shell, ALostUnitShowsReconnectingAndComesBack) {
  Control<QSpinBox>(form, "editReconnectInterval")->setValue(2);
  Click(Control<QPushButton>(form, "btnConnect"));
  ASSERT_TRUE(WaitLed("OPEN"));
  unit->Unplug();
  ASSERT_TRUE(WaitLed("RECONNECTING"));
  EXPECT_EQ(logLines.back(), "Connection to MPU device lost");
  EXPECT_EQ(Memo(), ">>>>>> DEVICE CONNECTION IS LOST <<<<<<<");
  ExpectBar(false, false, true);
  unit->Replug();
  ASSERT_TRUE(WaitLed("OPEN", 5000));
}

TEST_F(Shell, AutoLogonLogsOnWhenConnecting) {
  for (bool autoLogon : {true, false}) {
    SCOPED_TRACE(autoLogon ? "Auto-Logon" : "no Auto-Logon");
    Make();
    TSystemPage* page = form->PageOf<TSystemPage>();
    // A setting for the next connection: usable before connecting.
    ASSERT_TRUE(Control<QCheckBox>(page, "chkAutoLogon")->isEnabled());
    if (autoLogon) Click(Control<QCheckBox>(page, "chkAutoLogon"));
    ASSERT_EQ(Control<QCheckBox>(page, "chkAutoLogon")->isChecked(), autoLogon);
    Click(Control<QPushButton>(form, "btnConnect"));
    ASSERT_TRUE(WaitLed("OPEN"));
    if (autoLogon) {
      ASSERT_TRUE(WaitFor([&] { return form->MPU().SessionStatus() == ssLoggedOn; }));
      EXPECT_TRUE(unit->Status().SessionActive);
      EXPECT_TRUE(logLines.contains("MPU granted session request. Session started"));
    } else {
      // The unit's first answers came; no session was asked for.
      ASSERT_TRUE(WaitFor([&] { return page->MixerSettingsKnown(); }));
      EXPECT_EQ(form->MPU().SessionStatus(), ssLoggedOff);
      EXPECT_FALSE(unit->Status().SessionActive);
    }
    EXPECT_EQ(Control<QPushButton>(page, "btnLogon")->isEnabled(), !autoLogon);
    EXPECT_EQ(Control<QPushButton>(page, "btnLogoff")->isEnabled(), autoLogon);
  }
}

// The System page on every named unit: its settings as far as its reports
// carry them, mass update, the clock where it is reported, and the console
// list: a Return in an editor changes nothing, an edit written reboots it.
class ShellOnProfile : public Shell, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { Make(test::TestUnit(GetParam(), false)); }
};

TEST_P(ShellOnProfile, SystemPageWorksAgainstTheUnit) {
  TSystemPage* page = form->PageOf<TSystemPage>();
  Click(Control<QPushButton>(form, "btnConnect"));
  ASSERT_TRUE(WaitLed("OPEN"));
  // The System page is the active one: its requests fill it.
  ASSERT_TRUE(WaitFor([&] {
    return page->MixerSettingsKnown() && Control<QLabel>(page, "lblConsoleCount")->text() != "0" &&
           Control<QLabel>(page, "lblConfigStoreVersion")->text() != "00.00";
  }));
  const std::uint8_t revision = unit->Config().ReportRevision;
  EXPECT_EQ(page->MixerSettingsRevision(), revision);
  EXPECT_TRUE(Control<QGroupBox>(page, "grpMixerSettings")->isEnabled());
  EXPECT_EQ(Control<QGroupBox>(page, "grpMixerClock")->isEnabled(), revision >= 3);
  EXPECT_EQ(Control<QCheckBox>(form->PageOf<TOutputSourcesPage>()->VideoTallyPage(), "chkVideoTallyAudioOn")->isEnabled(), revision >= 2);
  EXPECT_EQ(Control<QLabel>(page, "lblConsoleCount")->text(), QString::number(form->MPU().ConsoleCount()));

  Click(Control<QPushButton>(page, "btnMassUpdateBegin"));
  ASSERT_TRUE(WaitFor([&] { return Control<QPushButton>(page, "btnMassUpdateEnd")->isEnabled(); }));
  EXPECT_TRUE(unit->Status().MassUpdateActive);
  Click(Control<QPushButton>(page, "btnMassUpdateEnd"));
  ASSERT_TRUE(WaitFor([&] { return Control<QPushButton>(page, "btnMassUpdateBegin")->isEnabled(); }));
  EXPECT_FALSE(unit->Status().MassUpdateActive);

  if (revision >= 3) {
    Click(Control<QRadioButton>(page, "radMixerClockExternal"));
    ASSERT_TRUE(WaitFor([&] { return unit->Status().ClockSource == 1; }));
    // A nudge of another setting keeps the unit's clock.
    Control<QSpinBox>(page, "editMixerFaderStartPos")->stepUp();
    unit->Sync();
    test::Pump(50);
    EXPECT_EQ(unit->Status().ClockSource, 1);
    EXPECT_TRUE(Control<QRadioButton>(page, "radMixerClockExternal")->isChecked());
  }

  // The console list: Return in every editor of every row changes nothing
  // (a console may hold more strips than the editor shows).
  TConsolesDialog* dialog = form->PageOf<TConsolesDialog>();
  Click(Control<QPushButton>(page, "btnConsoleManager"));
  ASSERT_TRUE(dialog->isVisible());
  QTableWidget* grid = Control<QTableWidget>(dialog, "lvConsoles");
  const int consoles = grid->rowCount();
  ASSERT_EQ(consoles, form->MPU().ConsoleCount());
  for (int row = 0; row < consoles; ++row)
    for (int column : {TConsolesDialog::lcConsoleType, TConsolesDialog::lcStripCount, TConsolesDialog::lcBrightness}) {
      const QModelIndex index = grid->model()->index(row, column);
      grid->setCurrentIndex(index);
      grid->edit(index);
      QWidget* editor = grid->indexWidget(index);
      if (!editor) continue;  // not editable here
      QTest::keyClick(editor, Qt::Key_Return);
      ASSERT_TRUE(WaitFor([&] { return grid->indexWidget(index) == nullptr; }));
    }
  EXPECT_FALSE(dialog->ListModified());
  EXPECT_FALSE(Control<QPushButton>(dialog, "btnOk")->isEnabled());

  // An edit written: the unit takes the list and reboots. A console is
  // added where the unit has room, else the last one goes.
  form->AskYesNo = [](const QString&, const QString&) { return true; };
  const bool room = consoles < std::min<int>(form->MPU().ConsoleMaxCount(), 8);
  if (room) {
    Click(Control<QPushButton>(dialog, "cmdAddConsole"));
  } else {
    grid->selectRow(consoles - 1);
    Click(Control<QPushButton>(dialog, "cmdDeleteConsole"));
  }
  ASSERT_EQ(grid->rowCount(), consoles + (room ? 1 : -1));
  Click(Control<QPushButton>(dialog, "btnOk"));
  ASSERT_TRUE(WaitFor([&] { return unit->Status().Reboots == 1; }));
  EXPECT_TRUE(errors.isEmpty());
}

MPU_FOR_EVERY_PROFILE(ShellOnProfile);

TEST_F(Shell, DialogsAreCreatedWithTheWindow) {
  TConsolesDialog* consoles = form->PageOf<TConsolesDialog>();
  ASSERT_NE(consoles, nullptr);
  EXPECT_EQ(consoles->parent(), form.get());
  EXPECT_FALSE(consoles->isVisible());
}

TEST_F(Shell, ExitSaysWhyItIsDisabled) {
  auto* hint = form->findChild<QLabel*>("lblExitHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->text().isEmpty());
  EXPECT_EQ(Control<QPushButton>(form, "btnExit")->toolTip(), "Close application");
  Click(Control<QPushButton>(form, "btnConnect"));
  ASSERT_TRUE(WaitLed("OPEN"));
  ASSERT_FALSE(Control<QPushButton>(form, "btnExit")->isEnabled());
  EXPECT_EQ(hint->text(), TMainForm::kExitHint);
  EXPECT_TRUE(hint->isVisibleTo(form.get()));
  EXPECT_TRUE(Control<QPushButton>(form, "btnExit")->toolTip().contains(TMainForm::kExitHint));
  Click(Control<QPushButton>(form, "btnDisconnect"));
  EXPECT_TRUE(hint->text().isEmpty());
  EXPECT_EQ(Control<QPushButton>(form, "btnExit")->toolTip(), "Close application");
}

// The window could not be narrower than 1222 pixels (the tab bar did not
// scroll) and opened taller than a 720-line screen; at 1920 x 1080 the
// pages left a large empty middle.
TEST_F(Shell, TheWindowFitsSmallAndLargeScreens) {
  // Opens at a size that fits a 1366 x 768 screen with a frame and a panel.
  EXPECT_EQ(form->size(), QSize(TMainForm::kDefaultWidth, TMainForm::kDefaultHeight));
  EXPECT_LE(form->frameGeometry().width(), 1366);
  EXPECT_LE(form->height(), 768 - 60);

  // Half of a 1920-pixel screen: every tab stays reachable (the bar
  // scrolls) and every page is there to scroll to.
  EXPECT_LE(form->minimumSizeHint().width(), 960);
  EXPECT_LE(form->minimumWidth(), 960);
  form->resize(960, 540);
  test::Pump(5);
  EXPECT_EQ(form->width(), 960);
  QTabWidget* pager = form->PageControl();
  EXPECT_TRUE(pager->usesScrollButtons());
  EXPECT_LE(pager->width(), 960);
  for (int i = 0; i < pager->count(); ++i) {
    SCOPED_TRACE(pager->tabText(i).toStdString());
    pager->setCurrentIndex(i);
    test::Pump(5);
    QTabBar* bar = pager->tabBar();
    // The current tab is scrolled into view.
    EXPECT_TRUE(bar->rect().intersects(bar->tabRect(i)));
    TMainPage* page = form->Page(i);
    EXPECT_TRUE(page->isVisible());
    // The page keeps at least the room it needs; the rest scrolls.
    EXPECT_GE(page->width(), page->minimumSizeHint().width());
    EXPECT_GE(page->height(), page->minimumSizeHint().height());
  }

  // At 1920 x 1080 each page fills its tab, and the pages whose panels
  // stood apart share the width out among them.
  form->resize(1920, 1050);
  test::Pump(5);
  for (int i = 0; i < pager->count(); ++i) {
    SCOPED_TRACE(pager->tabText(i).toStdString());
    pager->setCurrentIndex(i);
    test::Pump(5);
    TMainPage* page = form->Page(i);
    EXPECT_GE(page->width(), pager->currentWidget()->width() - 2);
  }
  for (const int i : {TMainForm::pgSystem, TMainForm::pgInputSources}) {
    SCOPED_TRACE(pager->tabText(i).toStdString());
    pager->setCurrentIndex(i);
    test::Pump(5);
    // The outermost panels reach across the page: no wide gap between them
    // or at their right.
    QWidget* page = form->Page(i);
    std::vector<std::pair<int, int>> spans;
    for (QGroupBox* box : page->findChildren<QGroupBox*>()) {
      if (!box->isVisible()) continue;
      bool nested = false;
      for (QWidget* p = box->parentWidget(); p != page; p = p->parentWidget())
        nested = nested || qobject_cast<QGroupBox*>(p) != nullptr;
      if (nested) continue;
      const int left = box->mapTo(page, QPoint(0, 0)).x();
      spans.emplace_back(left, left + box->width());
    }
    std::sort(spans.begin(), spans.end());
    int covered = 0, reach = 0;
    for (const auto& [from, to] : spans) {
      covered += std::max(0, to - std::max(from, reach));
      reach = std::max(reach, to);
    }
    EXPECT_GE(reach, page->width() - 40);
    EXPECT_GE(covered, page->width() * 8 / 10) << "panels cover " << covered << " of " << page->width();
  }
}

// The connection bar on the scripted fake unit, where a test decides when
// the handshake is answered and how a reopen fails.
class ShellOnFakeUnit : public FormOnFakeUnit {
 protected:
  QString Led() const { return Control<TSRLED>(form, "ledConnectionStatus")->Caption(); }
  void ExpectBar(bool exit, bool connect, bool disconnect) {
    EXPECT_EQ(Control<QPushButton>(form, "btnExit")->isEnabled(), exit);
    EXPECT_EQ(Control<QPushButton>(form, "btnConnect")->isEnabled(), connect);
    EXPECT_EQ(Control<QPushButton>(form, "btnDisconnect")->isEnabled(), disconnect);
  }
};

// The box and the interval reach the component in every state, also while
// the connection is opening, and however they were changed: a later loss
// does what the box shows.
TEST_F(ShellOnFakeUnit, AutoReconnectAndItsIntervalNeverDisagreeWithTheComponent) {
  TAldraneMPU& mpu = form->MPU();
  form->DisconnectMPU();
  ASSERT_TRUE(mpu.Connect());
  ASSERT_EQ(mpu.ConnectionStatus(), csOpening);  // the handshake is not answered
  Control<QCheckBox>(form, "chkAutoReconnect")->click();
  EXPECT_FALSE(mpu.AutoReconnect());
  Control<QSpinBox>(form, "editReconnectInterval")->setValue(12);
  EXPECT_EQ(mpu.AutoReconnectInterval(), 12u);
  // A change the program makes goes the same way.
  Control<QCheckBox>(form, "chkAutoReconnect")->setChecked(true);
  EXPECT_TRUE(mpu.AutoReconnect());
  Control<QCheckBox>(form, "chkAutoReconnect")->setChecked(false);
  EXPECT_FALSE(mpu.AutoReconnect());

  Unit().Unplug();
  ASSERT_TRUE(test::WaitFor([&] { return mpu.ConnectionStatus() == csClosed; }));
  EXPECT_FALSE(mpu.ReconnectPending()) << "the box is unchecked: nothing reconnects";
  EXPECT_EQ(Led(), TMainForm::kLedLost);
  ExpectBar(true, true, false);
}

// RECONNECTING only while an attempt is armed: a loss with Auto-Reconnect
// off, or an attempt that failed for another reason than "not present",
// shows that the unit was lost and that nothing retries.
TEST_F(ShellOnFakeUnit, TheLedShowsReconnectingOnlyWhileAnAttemptIsArmed) {
  QStringList logLines;
  QObject receiver;  // ends the connection before `logLines` goes
  QObject::connect(form.get(), &TMainForm::LogLine, &receiver,
                   [&](const QString& line) { logLines << line.mid(11); });
  for (const bool autoReconnect : {false, true}) {
    SCOPED_TRACE(autoReconnect ? "the reopen fails" : "Auto-Reconnect off");
    Control<QCheckBox>(form, "chkAutoReconnect")->setChecked(autoReconnect);
    Control<QSpinBox>(form, "editReconnectInterval")->setValue(2);
    if (autoReconnect) {
      // Connected again, to a unit that will refuse the next open.
      driver->Replug();
      ASSERT_TRUE(form->MPU().Connect());
      ASSERT_TRUE(Unit().WaitWritten(0x01, 1, std::chrono::seconds(3)));
      Report(TMPUResponseMsg::Make(MPU_OP_FIRMWARE_INFO, Handshake()));
      ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
    }
    Unit().Unplug();
    ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed; }));
    EXPECT_EQ(logLines.filter("Connection to MPU device lost").size(), autoReconnect ? 2 : 1);
    if (autoReconnect) {
      EXPECT_EQ(Led(), TMainForm::kLedReconnecting);
      ExpectBar(false, false, true);
      driver->openFails = true;
      driver->Replug();
      ASSERT_TRUE(test::WaitFor([&] { return !form->MPU().ReconnectPending(); }, 5000));
      EXPECT_EQ(logLines.filter("could not be opened again").size(), 1) << logLines.join('\n').toStdString();
    }
    EXPECT_EQ(Led(), TMainForm::kLedLost);
    EXPECT_EQ(Control<TSRLED>(form, "ledConnectionStatus")->LedColor(), QColor(255, 0, 0));
    ExpectBar(true, true, false);
  }
}

// The unit chosen on the command line: a selection that matches no unit
// says which units are there (also while the reconnect keeps looking);
// the one that matches is opened and named in the trace log.
TEST_F(Shell, TheChosenUnitIsOpenedOrTheUnitsPresentAreListed) {
  TAldraneMPU& mpu = form->MPU();
  mpu.SetUnitSelector({"MPU-OTHER-7", ""});
  Click(Control<QPushButton>(form, "btnConnect"));
  EXPECT_EQ(Led(), TMainForm::kLedReconnecting);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], "MPU Device not present on USB bus!\n\nNo MPU with serial number MPU-OTHER-7 is attached; "
                       "the unit present is sim-1-1 (serial MPU-SIM-0001).");
  Click(Control<QPushButton>(form, "btnDisconnect"));

  mpu.SetUnitSelector({"MPU-SIM-0001", "sim-1-1"});
  Click(Control<QPushButton>(form, "btnConnect"));
  ASSERT_TRUE(WaitLed("OPEN"));
  EXPECT_TRUE(logLines.contains("MPU unit sim-1-1 (serial MPU-SIM-0001)")) << logLines.join('\n').toStdString();
  EXPECT_EQ(errors.size(), 1);
}

// --ipc-allow-group: the core hands the group to its server before it
// starts; a group that does not exist is refused.
TEST(ToolCore, TakesTheGroupOfTheIPCServersUsers) {
  core::TToolCore core(std::make_shared<test::FakeDriver>(), test::UniqueIPCServerNames());
  const group* own = ::getgrgid(::getgid());
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(core.SetIPCAllowedGroup(QString::fromLocal8Bit(own->gr_name)));
  EXPECT_EQ(core.Server().AllowedGroup(), std::optional<gid_t>(::getgid()));
  EXPECT_FALSE(core.SetIPCAllowedGroup("no-such-group-of-the-mpu-tool"));
  EXPECT_EQ(core.Server().AllowedGroup(), std::optional<gid_t>(::getgid()));
}

TEST(ShellTexts, DeviceErrorMessages) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x20000001, "Driver DLL not found!"},
      {0x20000002, "Driver DLL version mismatch! Must be version: 1.x"},
      {0x20000003, "Unable to build USB device list!"},
      {0x20000004, "Firmware size exceeds upper limit!"},
      {0x20000005, "MPU connection closed!"},
      {0x20000006, "MPU component not active!"},
      {0x20000007, "Bad firmware or location ID!"},
      {0x20000008, "Firmware upload or download operation pending!"},
      {0x20000009, "No firmware upload or download operation pending!"},
      {0x2000000A, "Firware programme operation pending!"},
      {0x2000000B, "One or more out-of-range parameters supplied!"},
      {0x2000000C, "MPU Device not present on USB bus!"},
      {0x2000000D, "Failed to intialize driver or communication!"},
      {0, ""},
      {5, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(DeviceErrorText(code, 1).toStdString(), text) << code;
}

}  // namespace
}  // namespace mpu::pages
