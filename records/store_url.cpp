/*
 * Turns a store's text into a StoreUrl and derives the program's state folder, its default SQLite
 * store and each store's spool folder. ParseStoreUrl refuses overlong text, control characters and
 * any PostgreSQL URL that carries a password. SpoolDirFor hashes the Text that ParseStoreUrl
 * builds, so a relative and an absolute spelling of one SQLite file share one spool.
 */
#include "records/store_url.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace mpu::records {

std::optional<StoreUrl> ParseStoreUrl(const QString& text, QString& error) {
  if (text.size() > 4096) {
    error = "the store URL is longer than 4096 characters";
    return std::nullopt;
  }
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
      error = "the store URL holds control characters";
      return std::nullopt;
    }
  StoreUrl url;
  if (text.startsWith("sqlite:")) {
    QString path = text.mid(7);
    if (path.isEmpty()) {
      error = "sqlite:PATH needs the database file's path";
      return std::nullopt;
    }
    // Only the "~/" form is expanded. mid(1) keeps the slash, so "~/r.sqlite" becomes the home
    // path followed by "/r.sqlite".
    if (path.startsWith("~/")) path = QDir::homePath() + path.mid(1);
    url.Type = StoreUrl::Kind::Sqlite;
    // absoluteFilePath resolves a relative path against the working directory, and cleanPath
    // removes "." and ".." steps. Text is rebuilt from this path rather than taken from the input.
    url.Path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    url.Text = "sqlite:" + url.Path;
    return url;
  }
  if (text.startsWith("postgresql://") || text.startsWith("postgres://")) {
    const qsizetype start = text.indexOf("://") + 3;
    qsizetype end = text.size();
    for (const QChar stop : {QChar('/'), QChar('?')})
      if (const qsizetype at = text.indexOf(stop, start); at >= 0) end = std::min(end, at);
    const QString authority = text.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0 && authority.left(at).contains(':')) {
      error =
          "the store URL holds a password: put it in ~/.pgpass (or the file PGPASSFILE names) or a "
          "service "
          "file (?service=NAME), never on the command line";
      return std::nullopt;
    }
    if (const qsizetype query = text.indexOf('?', start); query >= 0) {
      for (const QString& pair : text.mid(query + 1).split('&')) {
        // Keys are percent-decoded, trimmed and compared without regard to case, so an encoded or
        // capitalised password key is refused too.
        const QString key = QUrl::fromPercentEncoding(pair.section('=', 0, 0).toUtf8()).trimmed();
        if (key.compare("password", Qt::CaseInsensitive) == 0) {
          error =
              "the store URL holds a password: put it in ~/.pgpass (or the file PGPASSFILE names) "
              "or a service "
              "file (?service=NAME), never on the command line";
          return std::nullopt;
        }
      }
    }
    url.Type = StoreUrl::Kind::Postgres;
    // A PostgreSQL URL is kept exactly as given and its Path stays empty.
    url.Text = text;
    return url;
  }
  error = "a store is sqlite:PATH or postgresql://[USER@]HOST[:PORT]/DATABASE, not '" + text + "'";
  return std::nullopt;
}

QString StateDir(QString& error) {
  const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG path is to be ignored, as the base directory rules say.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir(xdg).filePath("aldrane-mpu-cli");
  const QString home = qEnvironmentVariable("HOME");
  // HOME must be absolute as well; a relative one would place the state folder under whatever the
  // working directory is.
  if (home.isEmpty() || !QDir::isAbsolutePath(home)) {
    error = "neither XDG_STATE_HOME nor HOME is set: give the store with --store";
    return {};
  }
  return QDir(home).filePath(".local/state/aldrane-mpu-cli");
}

QString DefaultStoreUrl(const QString& stateDir) {
  return "sqlite:" + QDir(stateDir).filePath("records.sqlite");
}

QString SpoolDirFor(const QString& stateDir, const StoreUrl& url) {
  const QByteArray digest =
      QCryptographicHash::hash(url.Text.toUtf8(), QCryptographicHash::Sha256).toHex();
  // The sixteen hex characters are the first eight bytes of the SHA-256 digest.
  return QDir(stateDir).filePath("spool/" + QString::fromLatin1(digest.left(16)));
}

}  // namespace mpu::records
