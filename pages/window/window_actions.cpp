// TMainForm's menus, shortcuts and docks: the Unit and View menus, the
// page shortcuts, the frame monitor and trace log docks, the palette
// choice and the protection mode.
#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

#include "monitor/frames_widget.h"
#include "pages/command_assembly/command_assembly_page.h"
#include "pages/system/system_page.h"
#include "pages/window/main_form.h"
#include "pages/kit/main_page.h"

namespace mpu::pages {

namespace {

// Name filters for the monitor's open and save dialogs: the open filter lists three capture
// extensions and lets "All files" pick anything, while the save filter offers only pcapng.
constexpr const char* kCaptureFilter = "Captures (*.pcapng *.pcap *.cap);;All files (*)";
constexpr const char* kCaptureSaveFilter = "pcapng capture (*.pcapng)";

// The action is owned by `parent` and deleted with it. The object name lets it be found by name. A
// shortcut is set only when a non-empty key sequence is given.
QAction* MakeAction(QObject* parent, const char* name, const QString& text, const QKeySequence& key = {}) {
  auto* action = new QAction(text, parent);
  action->setObjectName(name);
  if (!key.isEmpty()) action->setShortcut(key);
  return action;
}

}  // namespace

// Must run before BuildActions, which takes the two docks' toggle actions and would dereference
// null dock pointers otherwise.
void TMainForm::BuildDocks() {
  // Made without a parent; setWidget below hands it to the Frames dock.
  FFrames = new monitor::TFramesWidget;
  // The monitor's file choices are the window's: they start in the folder
  // last used for captures.
  FFrames->ChooseOpenFile = [this](const QString& caption) { return GetOpenFileName(caption, {}, kCaptureFilter); };
  FFrames->ChooseSaveFile = [this](const QString& caption) {
    return GetSaveFileName(caption, "frames.pcapng", kCaptureSaveFilter);
  };
  // Error boxes raised by the monitor go through the host's hooks, like the pages' own.
  FFrames->ShowErrorBox = [this](const QString& title, const QString& text) {
    Host().Hooks().ShowErrorBox(title, text);
  };
  FFrames->AttachDevice(MPU());

  FFramesDock = new QDockWidget("Frames", this);
  FFramesDock->setObjectName("dockFrames");
  FFramesDock->setWidget(FFrames);
  FTraceLogDock = new QDockWidget("Trace Log", this);
  FTraceLogDock->setObjectName("dockTraceLog");
  // Both docks get the same features and are added to the bottom area before being split, since
  // splitDockWidget works on docks already in the window.
  for (QDockWidget* dock : {FFramesDock, FTraceLogDock}) {
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
  }
  // Beside each other, the monitor the wider; both hidden until asked for.
  splitDockWidget(FFramesDock, FTraceLogDock, Qt::Horizontal);
  resizeDocks({FFramesDock, FTraceLogDock}, {3, 2}, Qt::Horizontal);
  FFramesDock->hide();
  FTraceLogDock->hide();
  // Shown for the first time (and no remembered layout says otherwise),
  // the docks take two fifths of the window's height: the dock's own hint
  // leaves room for two rows of frames.
  for (QDockWidget* dock : {FFramesDock, FTraceLogDock}) {
    // visibilityChanged fires on every show and hide. Only the first showing of a docked dock
    // passes, and FDocksSized is shared by both docks, so only whichever shows first is resized. A
    // 900-pixel-high window gives 900 * 2 / 5 = 360; the integer division rounds down, so 901 also
    // gives 360.
    connect(dock, &QDockWidget::visibilityChanged, this, [this, dock](bool visible) {
      // A floating dock leaves the flag unset, so the docks are still sized the first time one
      // shows docked.
      if (!visible || FDocksSized || dock->isFloating()) return;
      FDocksSized = true;
      resizeDocks({dock}, {height() * 2 / 5}, Qt::Vertical);
    });
  }
}

// Needs BuildDocks to have run and a non-null `log`. show() makes the widget visible inside the
// dock even if it was hidden before; the dock itself keeps its own visibility.
void TMainForm::SetTraceLog(QWidget* log) {
  FTraceLogDock->setWidget(log);
  log->show();
}

// raise() brings the dock in front when it is tabbed with others. activateWindow() is called only
// when floating, as the dock is then a window of its own. The signal is emitted after the dock is
// shown.
void TMainForm::ShowTraceLog() {
  FTraceLogDock->show();
  FTraceLogDock->raise();
  if (FTraceLogDock->isFloating()) FTraceLogDock->activateWindow();
  emit ShowTraceLogRequested();
}

// Needs BuildDocks first, and the tabs already in FPageControl, since each page entry's text is
// read from its tab. The System page is captured by reference in the Log On and Log Off lambdas.
void TMainForm::BuildActions() {
  auto& system = *PageOf<TSystemPage>();

  // Unit: the connection bar's buttons and the session's, as the user
  // would click them.
  actConnect = MakeAction(this, "actConnect", "&Connect", QKeySequence(Qt::CTRL | Qt::Key_K));
  actDisconnect = MakeAction(this, "actDisconnect", "&Disconnect", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  actLogon = MakeAction(this, "actLogon", "Log &On", QKeySequence(Qt::CTRL | Qt::Key_L));
  actLogoff = MakeAction(this, "actLogoff", "Log O&ff", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
  actExecute = MakeAction(this, "actExecute", "&Execute Command", QKeySequence(Qt::CTRL | Qt::Key_Return));
  // Replaces the single shortcut MakeAction set with two, so both the main Return key and the
  // keypad Enter fire Execute.
  actExecute->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  actExit = MakeAction(this, "actExit", "E&xit", QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(actConnect, &QAction::triggered, this, [this] { PressAsUser(btnConnect); });
  connect(actDisconnect, &QAction::triggered, this, [this] { PressAsUser(btnDisconnect); });
  connect(actLogon, &QAction::triggered, this, [&system] { system.Logon(); });
  connect(actLogoff, &QAction::triggered, this, [&system] { system.Logoff(); });
  connect(actExecute, &QAction::triggered, this, [this] { ExecuteCommand(); });
  connect(actExit, &QAction::triggered, this, [this] { close(); });

  QMenu* unit = menuBar()->addMenu("&Unit");
  unit->setObjectName("mnuUnit");
  unit->addActions({actConnect, actDisconnect});
  unit->addSeparator();
  unit->addActions({actLogon, actLogoff});
  unit->addSeparator();
  unit->addAction(actExecute);
  unit->addSeparator();
  unit->addAction(actExit);
  // Enabled states are read from the buttons and pages when asked, not tracked, so they are
  // refreshed each time the menu is about to open.
  connect(unit, &QMenu::aboutToShow, this, [this] { UpdateActions(); });

  // View: the docks, the pages, the palette and the protection mode.
  actShowTraceLog = FTraceLogDock->toggleViewAction();
  actShowTraceLog->setObjectName("actShowTraceLog");
  actShowTraceLog->setText("&Trace Log");
  actShowTraceLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  actShowFrames = FFramesDock->toggleViewAction();
  actShowFrames->setObjectName("actShowFrames");
  actShowFrames->setText("&Frames");
  actShowFrames->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  actRefreshPage = MakeAction(this, "actRefreshPage", "&Refresh Page", QKeySequence(Qt::Key_F5));
  actNextPage = MakeAction(this, "actNextPage", "&Next Page", QKeySequence(Qt::CTRL | Qt::Key_PageDown));
  actPreviousPage = MakeAction(this, "actPreviousPage", "&Previous Page", QKeySequence(Qt::CTRL | Qt::Key_PageUp));
  connect(actRefreshPage, &QAction::triggered, this, [this] { RefreshActivePage(); });
  connect(actNextPage, &QAction::triggered, this, [this] { StepPage(1); });
  connect(actPreviousPage, &QAction::triggered, this, [this] { StepPage(-1); });

  QMenu* view = menuBar()->addMenu("&View");
  view->setObjectName("mnuView");
  view->addActions({actShowFrames, actShowTraceLog});
  view->addSeparator();
  view->addAction(actRefreshPage);
  QMenu* pages = view->addMenu("Pa&ges");
  pages->setObjectName("mnuPages");
  pages->addActions({actPreviousPage, actNextPage});
  pages->addSeparator();
  // Each page gets an entry named from 1, so page 0 is actPage1. Only the first actPages.size()
  // pages get Alt+digit shortcuts; with nine slots, i = 8 gives Qt::Key_1 + 8, which is Alt+9.
  for (int i = 0; i < kPageCount; ++i) {
    QAction* go = pages->addAction(FPageControl->tabText(i));
    go->setObjectName(QStringLiteral("actPage%1").arg(i + 1));
    if (i < static_cast<int>(actPages.size())) {
      go->setShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)));
      actPages[static_cast<std::size_t>(i)] = go;
    }
    // `i` is captured by value, so each entry selects its own tab.
    connect(go, &QAction::triggered, this, [this, i] { FPageControl->setCurrentIndex(i); });
  }
  view->addSeparator();
  QMenu* palette = view->addMenu("P&alette");
  palette->setObjectName("mnuPalette");
  // A QActionGroup is exclusive by default, so checking one palette entry unchecks the other two.
  auto* paletteGroup = new QActionGroup(this);
  const char* const names[] = {"actPaletteDesktop", "actPaletteLight", "actPaletteDark"};
  const char* const texts[] = {"Follow the &Desktop", "&Light", "Dar&k"};
  // The loop index is cast to TPaletteChoice, so the order of names and texts must match the
  // enumerators' values 0 to 2.
  for (int i = 0; i < 3; ++i) {
    QAction* a = MakeAction(this, names[i], texts[i]);
    a->setCheckable(true);
    paletteGroup->addAction(a);
    palette->addAction(a);
    actPalette[static_cast<std::size_t>(i)] = a;
    // triggered comes only from the user or trigger(), not from setChecked, so SetPaletteChoice
    // checking an entry does not call back here.
    connect(a, &QAction::triggered, this, [this, i] { SetPaletteChoice(static_cast<TPaletteChoice>(i)); });
  }
  // The initial check emits no triggered, so no PaletteChoiceChanged is sent while building.
  actPalette[0]->setChecked(true);
  view->addSeparator();
  actProtectOnAir = MakeAction(this, "actProtectOnAir", "&Protect on-air actions");
  actProtectOnAir->setCheckable(true);
  actProtectOnAir->setToolTip(
      "Ask before power rails, DTX, Clear All Strips, board-tag writes, Restore Default and console list writes");
  // toggled, unlike triggered, also fires on a programmatic setChecked, so any change of the check
  // reaches SetProtectOnAirActions.
  connect(actProtectOnAir, &QAction::toggled, this, [this](bool on) { SetProtectOnAirActions(on); });
  view->addAction(actProtectOnAir);

  // The window's shortcuts work wherever the focus is in it.
  addActions({actConnect, actDisconnect, actLogon, actLogoff, actExecute, actExit, actShowTraceLog, actShowFrames,
              actRefreshPage, actNextPage, actPreviousPage});
  for (QAction* a : actPages) addAction(a);
  // Execute's enabled state depends on the active page, so it is re-evaluated on every tab change.
  connect(FPageControl, &QTabWidget::currentChanged, this, [this] { UpdateActions(); });
  UpdateActions();
}

void TMainForm::UpdateActions() {
  // Returns until BuildActions has made the actions, so this can be called earlier without
  // touching null pointers.
  if (!actConnect) return;
  auto& system = *PageOf<TSystemPage>();
  auto& assembly = *PageOf<TCommandAssemblyPage>();
  actConnect->setEnabled(btnConnect->isEnabled());
  actDisconnect->setEnabled(btnDisconnect->isEnabled());
  actLogon->setEnabled(system.CanLogon());
  actLogoff->setEnabled(system.CanLogoff());
  // Execute works on the page that shows the frame being executed.
  actExecute->setEnabled(ActivePageIndex() == pgCommandAssembly && assembly.CanExecute());
}

// Wraps around both ends. Adding `count` keeps the left operand of % non-negative for step -1.
// With 5 tabs, from 0 a step of -1 gives (0 - 1 + 5) % 5 = 4, and from 4 a step of 1 gives (4 + 1
// + 5) % 5 = 0. Needs at least one tab.
void TMainForm::StepPage(int step) {
  const int count = FPageControl->count();
  FPageControl->setCurrentIndex((FPageControl->currentIndex() + step + count) % count);
}

// Repeats the page check because a shortcut can fire between UpdateActions calls; CanExecute
// itself is not tested here.
void TMainForm::ExecuteCommand() {
  auto& assembly = *PageOf<TCommandAssemblyPage>();
  // Only on the page that shows the frame (a value still being typed is
  // committed by Execute itself).
  if (ActivePageIndex() == pgCommandAssembly) assembly.Execute();
}

// Also used by callers other than the menu. The entry's check is synced first; the signal is sent
// only on a real change. Restoring Dark checks actPalette[2], the group unchecks Desktop, and the
// signal fires; a second Dark call returns early. `choice` indexes the three-slot array, so it
// must be 0 to 2.
void TMainForm::SetPaletteChoice(TPaletteChoice choice) {
  QAction* action = actPalette[static_cast<std::size_t>(choice)];
  if (action && !action->isChecked()) action->setChecked(true);
  if (choice == FPaletteChoice) return;
  FPaletteChoice = choice;
  emit PaletteChoiceChanged(choice);
}

}  // namespace mpu::pages
