// TWindowMenus: the Unit, View and Snapshot menus and the window's shortcuts.
#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include "pages/command_assembly/command_assembly_page.h"
#include "pages/snapshot/snapshot_dialog.h"
#include "pages/system/system_page.h"
#include "pages/window/connection_bar.h"
#include "pages/window/window_docks.h"
#include "pages/window/window_menus.h"

namespace mpu::pages {

namespace {

// Actions made here are passed the window as their parent, so they are deleted with the window.
QAction* MakeAction(QObject* parent, const char* name, const QString& text, const QKeySequence& key = {}) {
  auto* action = new QAction(text, parent);
  action->setObjectName(name);
  if (!key.isEmpty()) action->setShortcut(key);
  return action;
}

}  // namespace

// TParts holds only references, so the copy refers to the same window, pager, bar, docks and
// pages, and all of them must outlive this object. The Unit and View menus are built first so
// every action exists before it is added to the window and Update runs. The Snapshot menu is built
// last, so addMenu appends it after View.
TWindowMenus::TWindowMenus(const TParts& parts) : QObject(&parts.Window), Parts(parts) {
  setObjectName("WindowMenus");
  BuildUnitMenu();
  BuildViewMenu();
  // The window's shortcuts work wherever the focus is in it.
  TMainForm& window = Parts.Window;
  window.addActions({actConnect, actDisconnect, actLogon, actLogoff, actExecute, actExit, actShowTraceLog,
                     actShowFrames, actRefreshPage, actNextPage, actPreviousPage});
  for (QAction* a : actPages) window.addAction(a);
  connect(&Parts.Pager, &QTabWidget::currentChanged, this, [this] { Update(); });
  // Sets the initial enabled states. Update dereferences every Unit action without a check, so it
  // can only run after BuildUnitMenu.
  Update();
  BuildSnapshotMenu();
}

// Connect and Disconnect call the connection bar's own methods.
void TWindowMenus::BuildUnitMenu() {
  // The connection bar's buttons and the session's, as the user would
  // click them.
  TMainForm& window = Parts.Window;
  actConnect = MakeAction(&window, "actConnect", "&Connect", QKeySequence(Qt::CTRL | Qt::Key_K));
  actDisconnect = MakeAction(&window, "actDisconnect", "&Disconnect", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  actLogon = MakeAction(&window, "actLogon", "Log &On", QKeySequence(Qt::CTRL | Qt::Key_L));
  actLogoff = MakeAction(&window, "actLogoff", "Log O&ff", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
  actExecute = MakeAction(&window, "actExecute", "&Execute Command", QKeySequence(Qt::CTRL | Qt::Key_Return));
  // Main Return and keypad Enter both fire Execute; this replaces the single shortcut from
  // MakeAction.
  actExecute->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  actExit = MakeAction(&window, "actExit", "E&xit", QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(actConnect, &QAction::triggered, this, [this] { Parts.Bar.Connect(); });
  connect(actDisconnect, &QAction::triggered, this, [this] { Parts.Bar.Disconnect(); });
  connect(actLogon, &QAction::triggered, this, [this] { Parts.System.Logon(); });
  connect(actLogoff, &QAction::triggered, this, [this] { Parts.System.Logoff(); });
  connect(actExecute, &QAction::triggered, this, [this] { ExecuteCommand(); });
  connect(actExit, &QAction::triggered, this, [this] { Parts.Window.close(); });

  QMenu* unit = window.menuBar()->addMenu("&Unit");
  unit->setObjectName("mnuUnit");
  unit->addActions({actConnect, actDisconnect});
  unit->addSeparator();
  unit->addActions({actLogon, actLogoff});
  unit->addSeparator();
  unit->addAction(actExecute);
  unit->addSeparator();
  unit->addAction(actExit);
  // Enabled states are read on demand, so they are refreshed just before the menu opens.
  connect(unit, &QMenu::aboutToShow, this, [this] { Update(); });
}

// Needs the docks already made, since the trace log's and Frames' toggles come from them, and the
// pager's tabs in place, since the entries' texts are read from them.
void TWindowMenus::BuildViewMenu() {
  // The docks, the pages, the palette and the protection mode.
  TMainForm& window = Parts.Window;
  actShowTraceLog = Parts.Docks.TraceLogDock()->toggleViewAction();
  actShowTraceLog->setObjectName("actShowTraceLog");
  actShowTraceLog->setText("&Trace Log");
  actShowTraceLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  actShowFrames = Parts.Docks.FramesDock()->toggleViewAction();
  actShowFrames->setObjectName("actShowFrames");
  actShowFrames->setText("&Frames");
  actShowFrames->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  actRefreshPage = MakeAction(&window, "actRefreshPage", "&Refresh Page", QKeySequence(Qt::Key_F5));
  actNextPage = MakeAction(&window, "actNextPage", "&Next Page", QKeySequence(Qt::CTRL | Qt::Key_PageDown));
  actPreviousPage = MakeAction(&window, "actPreviousPage", "&Previous Page", QKeySequence(Qt::CTRL | Qt::Key_PageUp));
  connect(actRefreshPage, &QAction::triggered, this, [this] { Parts.Window.RefreshActivePage(); });
  connect(actNextPage, &QAction::triggered, this, [this] { StepPage(1); });
  connect(actPreviousPage, &QAction::triggered, this, [this] { StepPage(-1); });

  QMenu* view = window.menuBar()->addMenu("&View");
  view->setObjectName("mnuView");
  view->addActions({actShowFrames, actShowTraceLog});
  // Called after the two dock toggles are added. TWindowDocks creates its monitor docks only on
  // the first call.
  Parts.Docks.AddMonitorDocks(*view);
  view->addSeparator();
  view->addAction(actRefreshPage);
  QMenu* pages = view->addMenu("Pa&ges");
  pages->setObjectName("mnuPages");
  pages->addActions({actPreviousPage, actNextPage});
  pages->addSeparator();
  // Page entries are named from 1. Only as many pages as actPages holds (nine) get Alt+1 to Alt+9;
  // page i uses Qt::Key_1 + i, so i = 2 gives Alt+3.
  for (int i = 0; i < kPageCount; ++i) {
    QAction* go = pages->addAction(Parts.Pager.tabText(i));
    go->setObjectName(QStringLiteral("actPage%1").arg(i + 1));
    if (i < static_cast<int>(actPages.size())) {
      go->setShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)));
      actPages[static_cast<std::size_t>(i)] = go;
    }
    connect(go, &QAction::triggered, this, [this, i] { Parts.Pager.setCurrentIndex(i); });
  }
  view->addSeparator();
  QMenu* palette = view->addMenu("P&alette");
  palette->setObjectName("mnuPalette");
  // Exclusive by default: one palette entry is checked at a time.
  auto* paletteGroup = new QActionGroup(this);
  const char* const names[] = {"actPaletteDesktop", "actPaletteLight", "actPaletteDark"};
  const char* const texts[] = {"Follow the &Desktop", "&Light", "Dar&k"};
  // The index is cast to TPaletteChoice, so names and texts must follow the enumerators' order 0
  // to 2.
  for (int i = 0; i < 3; ++i) {
    QAction* a = MakeAction(&window, names[i], texts[i]);
    a->setCheckable(true);
    paletteGroup->addAction(a);
    palette->addAction(a);
    actPalette[static_cast<std::size_t>(i)] = a;
    connect(a, &QAction::triggered, this, [this, i] { SetPaletteChoice(static_cast<TPaletteChoice>(i)); });
  }
  // setChecked does not emit triggered, so no PaletteChoiceChanged is sent while building.
  actPalette[0]->setChecked(true);
  view->addSeparator();
  actProtectOnAir = MakeAction(&window, "actProtectOnAir", "&Protect on-air actions");
  actProtectOnAir->setCheckable(true);
  actProtectOnAir->setToolTip(
      "Ask before power rails, DTX, Clear All Strips, board-tag writes, Restore Default and console list writes");
  // toggled also fires on setChecked from ShowProtectOnAir, which passes the value on to the
  // window.
  connect(actProtectOnAir, &QAction::toggled, this, [this](bool on) { Parts.Window.SetProtectOnAirActions(on); });
  view->addAction(actProtectOnAir);
}

// The dialog is made here as a child of the window and lives as long as the window. Each entry
// calls one of its operations through a member-function pointer.
void TWindowMenus::BuildSnapshotMenu() {
  // The snapshot dialog works through the page host like the pages.
  TMainForm& window = Parts.Window;
  FSnapshotDialog = new TSnapshotDialog(window.Host(), &window);
  QMenu* menu = window.menuBar()->addMenu("&Snapshot");
  menu->setObjectName("mnuSnapshot");
  auto add = [this, menu](const char* name, const char* caption, void (TSnapshotDialog::*run)()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, [this, run] { (FSnapshotDialog->*run)(); });
    return action;
  };
  add("actSaveSnapshot", "&Save Unit Snapshot...", &TSnapshotDialog::SaveUnitSnapshot);
  add("actCompareWithUnit", "&Compare File with Unit...", &TSnapshotDialog::CompareFileWithUnit);
  add("actCompareFiles", "Compare &Two Files...", &TSnapshotDialog::CompareTwoFiles);
  add("actApplySnapshot", "&Apply File...", &TSnapshotDialog::ApplyFile);
  QAction* undo = add("actUndoApply", "&Undo Apply", &TSnapshotDialog::UndoApply);
  undo->setEnabled(false);
  // Undo starts disabled and follows the dialog's StateChanged signal. It is enabled only when the
  // dialog can undo and is not busy. With `undo` as the context object, the connection ends if
  // that action is deleted.
  connect(FSnapshotDialog, &TSnapshotDialog::StateChanged, undo,
          [this, undo] { undo->setEnabled(FSnapshotDialog->CanUndo() && !FSnapshotDialog->Busy()); });
  menu->addSeparator();
  QAction* show = menu->addAction("Show Snapshot &Window");
  show->setObjectName("actShowSnapshots");
  // The dialog is shown, and raise() brings it to the front if it is already open.
  connect(show, &QAction::triggered, this, [this] {
    FSnapshotDialog->show();
    FSnapshotDialog->raise();
  });
}

// No null guard: valid only after the constructor has built the Unit menu.
void TWindowMenus::Update() {
  actConnect->setEnabled(Parts.Bar.CanConnect());
  actDisconnect->setEnabled(Parts.Bar.CanDisconnect());
  actLogon->setEnabled(Parts.System.CanLogon());
  actLogoff->setEnabled(Parts.System.CanLogoff());
  // Execute works on the page that shows the frame being executed.
  actExecute->setEnabled(Parts.Window.ActivePageIndex() == pgCommandAssembly && Parts.Assembly.CanExecute());
}

// Added to the window so its shortcut works. It is placed before the View menu's third entry, just
// after the Frames and Trace Log toggles. With two or fewer entries, insertAction(nullptr)
// appends. The menu is found by the object name "mnuView"; if the name changes, the toggle keeps
// its shortcut but gets no menu entry.
void TWindowMenus::AddViewAction(QAction* toggle) {
  Parts.Window.addAction(toggle);
  if (auto* view = Parts.Window.menuBar()->findChild<QMenu*>("mnuView")) {
    const QList<QAction*> actions = view->actions();
    view->insertAction(actions.size() > 2 ? actions[2] : nullptr, toggle);
  }
}

// Changing the check emits toggled, which calls the window's SetProtectOnAirActions with the same
// value. The comparison skips calls that would change nothing.
void TWindowMenus::ShowProtectOnAir(bool on) {
  if (actProtectOnAir->isChecked() != on) actProtectOnAir->setChecked(on);
}

// Wraps around: with 3 tabs, from 0 a step of -1 gives (0 - 1 + 3) % 3 = 2. Adding `count` keeps
// the operand of % non-negative. Needs at least one tab.
void TWindowMenus::StepPage(int step) {
  const int count = Parts.Pager.count();
  Parts.Pager.setCurrentIndex((Parts.Pager.currentIndex() + step + count) % count);
}

// Repeats Update's page check because a shortcut can fire between updates; CanExecute is not
// tested here.
void TWindowMenus::ExecuteCommand() {
  // Only on the page that shows the frame (a value still being typed is
  // committed by Execute itself).
  if (Parts.Window.ActivePageIndex() == pgCommandAssembly) Parts.Assembly.Execute();
}

// The check is synced first, so restored settings show in the menu. Only a real change stores the
// choice and emits the signal; a repeated choice returns early. `choice` must be 0 to 2 to index
// actPalette.
void TWindowMenus::SetPaletteChoice(TPaletteChoice choice) {
  QAction* action = actPalette[static_cast<std::size_t>(choice)];
  if (action && !action->isChecked()) action->setChecked(true);
  if (choice == FPaletteChoice) return;
  FPaletteChoice = choice;
  emit PaletteChoiceChanged(choice);
}

}  // namespace mpu::pages
