// TConsolesDialog ("Console List Management"): edits the consoles attached
// to the MPU: add, delete, console type, strip count and brightness.
//
// The dialog works on its own copy of the device component's console list,
// never on the component's console objects, which a console-list answer or
// a disconnect frees at any time. The opener writes the copy back with
// CommitConsoleListCopy when the dialog closes with "Write List + Reboot
// Mixer". Brightness changes go out at once; closing without writing sends
// the consoles' former brightness back.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <vector>

#include "device/console_list.h"

class QPushButton;
class QTableWidget;

namespace mpu {
class TAldraneMPU;
}

namespace mpu::pages {

class TPageHost;

// Replaces the component's console list by `list` and writes it to the
// unit. Empty when the list went out, else why it did not.
QString CommitConsoleListCopy(TAldraneMPU& mixer, const std::vector<TMPUConsole>& list);

class TConsolesDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Console List Management";
  static constexpr const char* kAddQuestion =
      "Adding a console requires the list to be re-written followed by a mixer reboot!\r\n\r\nDo you want to "
      "continue?";
  static constexpr const char* kDeleteQuestion =
      "Deleting a console requires the list to be re-written followed by a mixer reboot!\r\n\r\nDo you want to "
      "continue?";
  static constexpr const char* kWriteQuestion =
      "Write the console list to the MPU? The mixer reboots to take it.";
  static constexpr const char* kConnectionClosedText =
      "The connection to the MPU was closed. The console list was not written.";
  // Columns of lvConsoles.
  enum Column { colNumber = 0, lcConsoleType, lcInterfaceType, lcStripCount, lcBrightness, kColumnCount };
  // The colour of the columns whose change needs a list rewrite.
  static inline const QColor kKeyPropertyColor{170, 255, 170};

  TConsolesDialog(TPageHost& host, QWidget* parent = nullptr);

  // Shows the dialog on a copy of `mixer`'s console list, modal to the main
  // window; returns at once. `closed` runs once when the dialog closes:
  // with true after "Write List + Reboot Mixer", else with false.
  void Open(TAldraneMPU& mixer, std::function<void(bool written)> closed);

  // The edited list.
  const std::vector<TMPUConsole>& ConsoleList() const { return FConsoles; }
  // The list was changed in a way that needs the list rewritten.
  bool ListModified() const { return FListModified; }

  // The component rebuilt its list from an answer: an unchanged list shows
  // the new one, edits are kept.
  void ConsoleListChanged();
  // The connection closed: an open dialog closes without writing and says so.
  void ConnectionClosed();

  // What the grid's editors do when a cell was edited; `item` -1 is no item.
  bool CanEditCell(int row, int column) const;
  void ConsoleTypeEdited(int row, int item);
  void StripCountEdited(int row, int value);
  void BrightnessEdited(int row, int value);
  void AddConsoleClick();
  void DeleteConsoleClick();

 public slots:
  void done(int result) override;

 private:
  // The console list and its footer.
  void BuildGrids();

  // Controls (object names as the controls are known).
  QTableWidget* lvConsoles;
  QTableWidget* lvConsolesFooter;  // "Total:" and the strip count sum
  QPushButton* cmdAddConsole;
  QPushButton* cmdDeleteConsole;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnMoveUp;    // hidden, no function
  QPushButton* btnMoveDown;  // hidden, no function

  void FillGrid();
  void FillRow(int row);
  void UpdateFooter();
  void UpdateOkButton();
  TMPUConsole* RowConsole(int row);
  int MaxCount() const;

  TPageHost& Host;
  TAldraneMPU* FMixer = nullptr;
  std::vector<TMPUConsole> FConsoles;
  bool FListModified = false;
  // Consoles whose brightness was sent at once, with the brightness they
  // had before.
  std::map<int, std::uint32_t> FBrightnessSent;
  std::function<void(bool)> FClosed;
};

}  // namespace mpu::pages
