// The folders the file choices last used, one per kind of file, as a
// desktop's file dialogs remember them: a file choice starts in the folder
// last used for its kind, else in the folder its caller suggests when that
// exists, else in the home folder; never at "/" because a suggested folder
// is missing. Kept in the program's settings when it has them.
#pragma once

#include <QMap>
#include <QString>

class QSettings;

namespace mpu::platform {

class TRecentFolders {
 public:
  // The settings group the folders are kept in ("folders/bin", ...).
  static constexpr const char* kSettingsGroup = "folders";

  TRecentFolders() = default;

  // Reads the folders kept in `settings` and keeps later ones there; null:
  // remembered for this run only.
  void SetSettings(QSettings* settings);

  // The kind of file a dialog filter names: the first extension of its
  // first pattern ("Image files (*.bin *.img);;Any file (*)" -> "bin");
  // "files" when it names none.
  static QString KindOfFilter(const QString& filter);

  // Where a file choice of `kind` starts: the folder last used for it, else
  // `suggestedFolder`, else the home folder (the first that exists), with
  // `fileName` (may be empty) in it.
  QString StartPath(const QString& kind, const QString& suggestedFolder = {}, const QString& fileName = {}) const;
  // The same for a caller's one start string: a folder, a file path or a
  // bare file name ("Tracelog").
  QString StartPathFor(const QString& kind, const QString& start) const;
  // Remembers the folder of `chosenPath` (a file, or a folder) for `kind`.
  void Remember(const QString& kind, const QString& chosenPath);
  // The folder remembered for `kind`; empty when none.
  QString Folder(const QString& kind) const { return FFolders.value(kind); }

 private:
  QSettings* FSettings = nullptr;
  QMap<QString, QString> FFolders;
};

}  // namespace mpu::platform
