#include "platform/recent_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace mpu::platform {

namespace {

// A kind is used as a settings key: letters and digits only.
bool ValidKind(const QString& kind) {
  static const QRegularExpression kPattern("^[A-Za-z0-9]{1,16}$");
  return kPattern.match(kind).hasMatch();
}

}  // namespace

void TRecentFolders::SetSettings(QSettings* settings) {
  FSettings = settings;
  FFolders.clear();
  if (!settings) return;
  settings->beginGroup(kSettingsGroup);
  for (const QString& kind : settings->childKeys()) {
    const QString folder = settings->value(kind).toString();
    // Only absolute folders are taken from the file.
    if (ValidKind(kind) && QDir::isAbsolutePath(folder)) FFolders.insert(kind, QDir::cleanPath(folder));
  }
  settings->endGroup();
}

QString TRecentFolders::KindOfFilter(const QString& filter) {
  static const QRegularExpression kExtension(R"(\*\.([A-Za-z0-9]{1,16})\b)");
  const QRegularExpressionMatch m = kExtension.match(filter);
  return m.hasMatch() ? m.captured(1).toLower() : QStringLiteral("files");
}

QString TRecentFolders::StartPath(const QString& kind, const QString& suggestedFolder, const QString& fileName) const {
  QString folder;
  for (const QString& candidate : {Folder(kind), suggestedFolder}) {
    if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) {
      folder = candidate;
      break;
    }
  }
  if (folder.isEmpty()) folder = QDir::homePath();
  return fileName.isEmpty() ? QDir::cleanPath(folder) : QDir(folder).filePath(fileName);
}

QString TRecentFolders::StartPathFor(const QString& kind, const QString& start) const {
  if (start.isEmpty()) return StartPath(kind);
  const QFileInfo info(start);
  if (info.isDir()) return StartPath(kind, start);
  // A bare name is a file name; a path with an extension names a file in
  // its folder; any other path is a folder that is missing.
  if (!start.contains('/')) return StartPath(kind, {}, start);
  if (!info.suffix().isEmpty()) return StartPath(kind, info.path(), info.fileName());
  return StartPath(kind, start);
}

void TRecentFolders::Remember(const QString& kind, const QString& chosenPath) {
  if (!ValidKind(kind) || chosenPath.isEmpty()) return;
  const QFileInfo info(chosenPath);
  const QString folder = QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
  FFolders.insert(kind, folder);
  if (FSettings) FSettings->setValue(QStringLiteral("%1/%2").arg(QLatin1String(kSettingsGroup), kind), folder);
}

}  // namespace mpu::platform
