// TMainForm's remembered layout and choices, and its file choices.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QTabWidget>

#include <algorithm>
#include <optional>

#include "controls/file_dialog.h"
#include "monitor/monitor_docks.h"
#include "pages/system/system_page.h"
#include "pages/kit/main_page.h"
#include "pages/window/main_form.h"
#include "pages/window/window_docks.h"
#include "pages/window/window_menus.h"

namespace mpu::pages {

namespace {

// The version of the saved dock layout; a layout of another version is
// not restored.
constexpr int kStateVersion = 1;

// Setting keys, where "/" separates groups; kSubPages is a group whose keys are the sub-pagers'
// names.
constexpr const char* kGeometry = "window/geometry";
constexpr const char* kState = "window/state";
constexpr const char* kPage = "pages/current";
constexpr const char* kSubPages = "pages/sub";
constexpr const char* kAutoReconnect = "connection/autoReconnect";
constexpr const char* kReconnectInterval = "connection/reconnectInterval";
constexpr const char* kAutoLogon = "session/autoLogon";
constexpr const char* kPalette = "view/palette";
constexpr const char* kProtectOnAir = "view/protectOnAir";

// Indexed by TPaletteChoice, so the palette is stored as a word rather than a number.
const char* const kPaletteNames[] = {"desktop", "light", "dark"};

// A stored integer, or nothing when it is missing or not a number.
std::optional<int> IntOf(const QSettings& s, const char* key) {
  // A missing key gives nothing rather than 0. A stored text such as "abc" fails toInt, and the
  // optional comes back empty.
  if (!s.contains(key)) return std::nullopt;
  bool ok = false;
  const int value = s.value(key).toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// Accepts true/false or 1/0 in any case, so "TRUE" gives true. Anything else, such as "yes", gives
// nothing, and the caller keeps its default.
std::optional<bool> BoolOf(const QSettings& s, const char* key) {
  if (!s.contains(key)) return std::nullopt;
  const QString text = s.value(key).toString().toLower();
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

}  // namespace

// Needs the docks, the connection bar and the menus already made. The folder list gets the pointer
// even when it is null. A layout restored with kStateVersion marks the docks as sized, so their
// first showing does not override it. Monitor docks restore their own keys only if they exist.
void TMainForm::UseSettings(QSettings* settings) {
  FSettings = settings;
  FFolders.SetSettings(settings);
  if (!settings) return;
  QSettings& s = *settings;
  if (s.contains(kGeometry)) restoreGeometry(s.value(kGeometry).toByteArray());
  if (s.contains(kState) && restoreState(s.value(kState).toByteArray(), kStateVersion)) FDocks->KeepSize();
  if (FDocks->MonitorDocks()) FDocks->MonitorDocks()->RestoreSettings(s);

  // Values from the file are checked: out of range is left at the default.
  if (const auto page = IntOf(s, kPage); page && *page >= 0 && *page < FPageControl->count())
    FPageControl->setCurrentIndex(*page);
  // For each page, the index stored under each sub-pager's name is passed to the page without a
  // range check here.
  s.beginGroup(kSubPages);
  for (TMainPage* page : FPages)
    for (const auto& [pager, shown] : page->SubPageIndexes())
      if (const auto index = IntOf(s, qPrintable(pager))) page->RestoreSubPage(pager, *index);
  s.endGroup();

  if (const auto on = BoolOf(s, kAutoReconnect)) FBar->RestoreAutoReconnect(*on);
  if (const auto interval = IntOf(s, kReconnectInterval)) FBar->RestoreReconnectInterval(*interval);
  // Page(pgSystem) is cast to TSystemPage.
  if (const auto on = BoolOf(s, kAutoLogon)) static_cast<TSystemPage&>(*Page(pgSystem)).SetAutoLogon(*on);
  if (const auto on = BoolOf(s, kProtectOnAir)) SetProtectOnAirActions(*on);
  // A missing key reads as an empty string and matches no name, so the palette choice is left
  // unchanged.
  const QString palette = s.value(kPalette).toString();
  for (int i = 0; i < 3; ++i)
    if (palette == kPaletteNames[i]) FMenus->SetPaletteChoice(static_cast<TPaletteChoice>(i));
}

// Does nothing without settings. Writes the same keys UseSettings reads, and sync() writes them to
// storage at once.
void TMainForm::SaveSettings() {
  if (!FSettings) return;
  QSettings& s = *FSettings;
  s.setValue(kGeometry, saveGeometry());
  s.setValue(kState, saveState(kStateVersion));
  if (FDocks->MonitorDocks()) FDocks->MonitorDocks()->SaveSettings(s);
  s.setValue(kPage, FPageControl->currentIndex());
  s.beginGroup(kSubPages);
  for (const TMainPage* page : FPages)
    for (const auto& [pager, index] : page->SubPageIndexes()) s.setValue(pager, index);
  s.endGroup();
  s.setValue(kAutoReconnect, FBar->AutoReconnect());
  s.setValue(kReconnectInterval, FBar->ReconnectInterval());
  s.setValue(kAutoLogon, static_cast<TSystemPage&>(*Page(pgSystem)).AutoLogon());
  s.setValue(kPalette, kPaletteNames[static_cast<int>(FMenus->PaletteChoice())]);
  s.setValue(kProtectOnAir, ProtectOnAirActions());
  s.sync();
}

// The start folder comes from the recently used folders for the kind derived from `filter`. The
// chosen file is remembered for that kind.
QString TMainForm::ChooseFile(bool save, const QString& title, const QString& start, const QString& filter) {
  const QString kind = platform::TRecentFolders::KindOfFilter(filter);
  const QFileInfo startAt(FFolders.StartPathFor(kind, start));
  QFileDialog dialog(this, title);
  PrepareFileDialog(dialog);
  dialog.setNameFilter(filter);
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  // A folder opens as is. A file path such as captures/frames.pcapng opens in captures with
  // frames.pcapng preselected.
  if (startAt.isDir()) {
    dialog.setDirectory(startAt.absoluteFilePath());
  } else {
    dialog.setDirectory(startAt.absolutePath());
    dialog.selectFile(startAt.fileName());
  }
  // On cancel or an empty selection, an empty string is returned and no folder is remembered.
  if (!ExecFileDialog(dialog) || dialog.selectedFiles().isEmpty()) return {};
  const QString chosen = dialog.selectedFiles().first();
  FFolders.Remember(kind, chosen);
  return chosen;
}

}  // namespace mpu::pages
