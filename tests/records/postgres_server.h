// A real PostgreSQL server for tests and benchmarks, in a temporary folder:
// initdb, pg_ctl start on a Unix socket in that folder (no TCP) and a port
// number that is free, run as the user "nobody" when the caller is root
// (the server refuses to run as root). Stopped and removed with the object.
// A program that crashed leaves its server running: the next start stops
// and removes the servers whose program is gone (the folder names it).
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace mpu::test {

class TPostgresServer {
 public:
  TPostgresServer() = default;
  ~TPostgresServer() {
    Stop(false);
    if (!FRoot.isEmpty()) QDir(FRoot).removeRecursively();
  }
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // The newest installed server's programs; empty when there is none.
  static QString BinDir() {
    QStringList found;
    for (const QString& version :
         QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString bin = "/usr/lib/postgresql/" + version + "/bin";
      if (QFileInfo(bin + "/initdb").isExecutable() && QFileInfo(bin + "/pg_ctl").isExecutable())
        found << bin;
    }
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
      return a.section('/', 4, 4).toInt() < b.section('/', 4, 4).toInt();
    });
    return found.isEmpty() ? QString() : found.back();
  }

  // `durable`: fsync on (the benchmarks' figures); tests run without it.
  bool Start(QString& error, bool durable = false) {
    FBin = BinDir();
    if (FBin.isEmpty()) {
      error = "no PostgreSQL server programs (initdb, pg_ctl) under /usr/lib/postgresql/*/bin";
      return false;
    }
    SweepOrphans();
    QByteArray pattern = QDir::tempPath().toUtf8() + "/mpu-pg-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      error = "mkdtemp failed";
      return false;
    }
    FRoot = QString::fromUtf8(pattern);
    QFile owner(FRoot + "/owner.pid");
    if (owner.open(QIODevice::WriteOnly)) owner.write(QByteArray::number(::getpid()));
    owner.close();
    ::chmod(pattern.constData(), 0755);
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) {
        error = "no user 'nobody' to run the server as";
        return false;
      }
      FUid = nobody->pw_uid;
      FGid = nobody->pw_gid;
      if (::chown(pattern.constData(), FUid, FGid) != 0) {
        error = "chown of the server folder failed";
        return false;
      }
    }
    if (!Run("initdb",
             {"-D", Data(), "-U", "admin", "-A", "trust", "--no-sync", "-E", "UTF8", "--locale=C",
              "--no-instructions"},
             error))
      return false;
    // The administrator without a password; every other role with one, as a
    // line's server would ask of its stations.
    QFile hba(Data() + "/pg_hba.conf");
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        hba.write("local all admin trust\nlocal all all scram-sha-256\n") < 0) {
      error = "cannot write pg_hba.conf";
      return false;
    }
    hba.close();
    FPort = FreePort();
    QString options = QStringLiteral(
                          "-c listen_addresses='' -c unix_socket_directories='%1' -c port=%2 -c "
                          "max_connections=40")
                          .arg(FRoot)
                          .arg(FPort);
    // Without fsync a commit still reaches the kernel before it returns, so
    // an immediate stop (the tests' crash) loses nothing; only the machine
    // going down could.
    if (!durable) options += " -c fsync=off -c full_page_writes=off";
    FOptions = options;
    if (!Resume(error)) return false;
    return Sql("CREATE DATABASE records", error);
  }

  // Starts the stopped server again (same data, same socket).
  bool Resume(QString& error) {
    if (!Run("pg_ctl",
             {"-D", Data(), "-l", FRoot + "/server.log", "-o", FOptions, "-w", "-t", "60", "start"},
             error)) {
      QFile log(FRoot + "/server.log");
      if (log.open(QIODevice::ReadOnly))
        error += "\n" + QString::fromUtf8(log.readAll().right(2000));
      return false;
    }
    FRunning = true;
    return true;
  }

  // `immediate`: as a crash or a pulled cable would end it.
  void Stop(bool immediate) {
    if (!FRunning) return;
    QString ignored;
    if (!Run("pg_ctl",
             {"-D", Data(), "-m", immediate ? "immediate" : "fast", "-w", "-t", "60", "stop"},
             ignored))
      KillPostmaster(Data());
    FRunning = false;
  }

  QString SocketDir() const { return FRoot; }
  QString DataDir() const { return Data(); }
  int Port() const { return FPort; }
  // A libpq URI of a database on this server.
  QString Url(const QString& database = "records", const QString& user = "admin") const {
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
        .arg(database, FRoot)
        .arg(FPort)
        .arg(user);
  }

  // Runs statements as the administrator.
  bool Sql(const QString& sql, QString& error, const QString& database = "postgres") const {
    PGconn* conn = PQconnectdb(Url(database).toUtf8().constData());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
      PGresult* r = PQexec(conn, sql.toUtf8().constData());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
    }
    if (!ok) error = QString::fromUtf8(PQerrorMessage(conn));
    PQfinish(conn);
    return ok;
  }

  // A new, empty database for one test.
  QString NewDatabase(QString& error) {
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("t%1_%2").arg(::getpid()).arg(++counter);
    return Sql("CREATE DATABASE " + name, error) ? name : QString();
  }

 private:
  QString Data() const { return FRoot + "/data"; }

  // SIGQUIT to the server of `data` (its immediate shutdown), and a wait
  // of at most 10 s for it to end.
  static void KillPostmaster(const QString& data) {
    QFile pidFile(data + "/postmaster.pid");
    if (!pidFile.open(QIODevice::ReadOnly)) return;
    const auto pid = static_cast<pid_t>(pidFile.readLine().trimmed().toLong());
    if (pid <= 1 || ::kill(pid, SIGQUIT) != 0) return;
    QDeadlineTimer deadline(10000);
    while (::kill(pid, 0) == 0 && !deadline.hasExpired()) QThread::msleep(20);
  }

  // The servers of test programs that ended without stopping theirs.
  static void SweepOrphans() {
    const QDir temp(QDir::tempPath());
    for (const QString& name : temp.entryList({"mpu-pg-*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString root = temp.filePath(name);
      QFile owner(root + "/owner.pid");
      if (!owner.open(QIODevice::ReadOnly)) continue;
      const long pid = owner.readAll().trimmed().toLong();
      if (pid <= 1 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      KillPostmaster(root + "/data");
      QDir(root).removeRecursively();
    }
  }

  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 54329;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
  }

  // Runs a server program, as "nobody" when root, with a bound.
  bool Run(const QString& program, const QStringList& args, QString& error) const {
    QProcess p;
    QStringList all = args;
    QString exe = FBin + "/" + program;
    if (::geteuid() == 0) {
      all = QStringList{QStringLiteral("--reuid=%1").arg(FUid),
                        QStringLiteral("--regid=%1").arg(FGid), "--clear-groups", exe} +
            args;
      exe = "setpriv";
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    env.remove("PGDATA");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(FRoot);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, all);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      error = program + " failed: " + QString::fromUtf8(p.readAll()).right(2000);
      return false;
    }
    return true;
  }

  QString FBin;
  QString FRoot;
  QString FOptions;
  int FPort = 0;
  uid_t FUid = 0;
  gid_t FGid = 0;
  bool FRunning = false;
};

}  // namespace mpu::test
