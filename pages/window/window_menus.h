// The window's menus and shortcuts. Unit: Connect Ctrl+K, Disconnect
// Ctrl+Shift+K, Log On Ctrl+L, Log Off Ctrl+Shift+L, Command Assembly's
// Execute Ctrl+Return, Exit Ctrl+Q. View: the Frames dock Ctrl+M, the
// trace log dock Ctrl+T (and the simulated unit's dock when there is one),
// Refresh Page F5, the pages by Alt+1...9 and Ctrl+PgUp/PgDn, the palette,
// "Protect on-air actions". Snapshot: the snapshot dialog's operations.
// The actions do what their buttons do, as the user would click them, and
// are enabled as the buttons are.
#pragma once

#include <QObject>

#include <array>

#include "pages/window/main_form.h"

class QAction;
class QTabWidget;

namespace mpu::pages {

class TCommandAssemblyPage;
class TConnectionBar;
class TSnapshotDialog;
class TSystemPage;
class TWindowDocks;

class TWindowMenus : public QObject {
  Q_OBJECT

 public:
  using TPaletteChoice = TMainForm::TPaletteChoice;

  // What the menus act on.
  struct TParts {
    TMainForm& Window;
    QTabWidget& Pager;
    TConnectionBar& Bar;
    TWindowDocks& Docks;
    TSystemPage& System;
    TCommandAssemblyPage& Assembly;
  };

  // Builds the menu bar and the window's shortcuts (they work wherever the
  // focus is in the window); the snapshot dialog is made here, a child of
  // the window.
  explicit TWindowMenus(const TParts& parts);

  // Enables the actions as their buttons are.
  void Update();
  // A dock's show/hide action, placed after the other docks' in View.
  void AddViewAction(QAction* toggle);
  // The protection mode changed elsewhere: the toggle shows it.
  void ShowProtectOnAir(bool on);

  TPaletteChoice PaletteChoice() const { return FPaletteChoice; }
  void SetPaletteChoice(TPaletteChoice choice);

 signals:
  void PaletteChoiceChanged(mpu::pages::TMainForm::TPaletteChoice choice);

 private:
  void BuildUnitMenu();
  void BuildViewMenu();
  void BuildSnapshotMenu();
  void StepPage(int step);
  void ExecuteCommand();

  TParts Parts;
  TSnapshotDialog* FSnapshotDialog = nullptr;
  TPaletteChoice FPaletteChoice = TPaletteChoice::Desktop;
  // Actions (object names as the actions are known).
  QAction* actConnect = nullptr;       // Ctrl+K
  QAction* actDisconnect = nullptr;    // Ctrl+Shift+K
  QAction* actLogon = nullptr;         // Ctrl+L
  QAction* actLogoff = nullptr;        // Ctrl+Shift+L
  QAction* actExecute = nullptr;       // Ctrl+Return, Command Assembly's Execute
  QAction* actExit = nullptr;          // Ctrl+Q, as closing the window
  QAction* actShowTraceLog = nullptr;  // Ctrl+T, shows or hides the dock
  QAction* actShowFrames = nullptr;    // Ctrl+M, shows or hides the dock
  QAction* actRefreshPage = nullptr;   // F5
  QAction* actNextPage = nullptr;      // Ctrl+PgDown
  QAction* actPreviousPage = nullptr;  // Ctrl+PgUp
  std::array<QAction*, 9> actPages{};  // Alt+1 ... Alt+9
  QAction* actProtectOnAir = nullptr;
  std::array<QAction*, 3> actPalette{};  // by TPaletteChoice
};

}  // namespace mpu::pages
