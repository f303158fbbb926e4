#pragma once
// A private CUPS server for the printing tests: cupsd in the foreground of a folder of its own,
// listening on the unix socket CUPS_SERVER names (the test program sets it before any CUPS call),
// with one queue "LetterPDF" of the packaged Generic PDF Printer driver, whose default paper is
// Letter, printing into a file. It needs cupsd, lpadmin and that driver (cups-daemon, cups-client,
// cups-filters) and the rights to run cupsd (root).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

namespace printingtest {

class PrivateCups {
 public:
  static constexpr const char* kQueue = "LetterPDF";
  static constexpr const char* kDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

  ~PrivateCups() { Stop(); }

  // Starts the server and adds the queue; false with the reason when it cannot.
  bool Start(QString* why) {
    const QString socket = qEnvironmentVariable("CUPS_SERVER");
    if (!socket.startsWith(QLatin1Char('/'))) return Fail(why, QStringLiteral("CUPS_SERVER names no socket"));
    for (const char* tool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", kDriver}) {
      if (!QFile::exists(QString::fromLatin1(tool))) return Fail(why, QStringLiteral("%1 missing").arg(QString::fromLatin1(tool)));
    }
    const QString root = dir_.path();
    for (const char* sub : {"spool/tmp", "cache", "state", "log", "ppd", "out"}) QDir(root).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(root + QStringLiteral("/out"), QFileDevice::Permissions(0x7777));
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("lp:lp"), root + QStringLiteral("/spool")});
    QFile::remove(socket);
    Write(root + QStringLiteral("/cupsd.conf"),
          QStringLiteral("Listen %1\nLogLevel info\nWebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n"
                         "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
              .arg(socket));
    Write(root + QStringLiteral("/cups-files.conf"),
          QStringLiteral("FileDevice Yes\nServerRoot %1\nRequestRoot %1/spool\nTempDir %1/spool/tmp\nCacheDir %1/cache\n"
                         "StateDir %1/state\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\nPageLog %1/log/page_log\n"
                         "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\nUser lp\nGroup lp\nSystemGroup root\n"
                         "Sandboxing Relaxed\n")
              .arg(root));
    cupsd_.setProcessChannelMode(QProcess::MergedChannels);
    cupsd_.start(QStringLiteral("/usr/sbin/cupsd"), {QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/cupsd.conf"),
                                                     QStringLiteral("-s"), root + QStringLiteral("/cups-files.conf")});
    if (!cupsd_.waitForStarted(10000)) return Fail(why, QStringLiteral("cupsd did not start"));
    // The server is up when its socket is.
    for (int i = 0; i < 200 && !QFile::exists(socket); ++i) QThread::msleep(50);
    if (!QFile::exists(socket)) return Fail(why, QStringLiteral("cupsd opened no socket: ") + QString::fromLocal8Bit(cupsd_.readAll()));
    QProcess lpadmin;
    lpadmin.setProcessChannelMode(QProcess::MergedChannels);
    lpadmin.start(QStringLiteral("/usr/sbin/lpadmin"),
                  {QStringLiteral("-p"), QString::fromLatin1(kQueue), QStringLiteral("-E"), QStringLiteral("-P"),
                   QString::fromLatin1(kDriver), QStringLiteral("-v"), QStringLiteral("file://") + OutFile()});
    if (!lpadmin.waitForFinished(30000) || lpadmin.exitCode() != 0) {
      return Fail(why, QStringLiteral("lpadmin failed: ") + QString::fromLocal8Bit(lpadmin.readAll()));
    }
    return true;
  }

  void Stop() {
    if (cupsd_.state() == QProcess::NotRunning) return;
    cupsd_.terminate();
    if (!cupsd_.waitForFinished(10000)) cupsd_.kill();
    cupsd_.waitForFinished(5000);
  }

  // Where the queue's jobs land (each job replaces the one before).
  QString OutFile() const { return dir_.path() + QStringLiteral("/out/letter.pdf"); }

  // Waits until `count` jobs of the queue have completed, up to `limit`; false when they did not.
  bool WaitForCompletedJobs(int count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (CompletedJobs() >= count) return true;
      QThread::msleep(100);
    }
    return false;
  }
  int CompletedJobs() const {
    QProcess lpstat;
    lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"),
                                           QString::fromLatin1(kQueue)});
    lpstat.waitForFinished(10000);
    return static_cast<int>(QString::fromUtf8(lpstat.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
  }

 private:
  static bool Fail(QString* why, const QString& reason) {
    if (why) *why = reason;
    return false;
  }
  static void Write(const QString& path, const QString& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
  }

  QTemporaryDir dir_;
  QProcess cupsd_;
};

}  // namespace printingtest
