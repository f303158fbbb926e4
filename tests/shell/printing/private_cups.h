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
#include <memory>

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
    QString output;
    if (!AddQueue(QString::fromLatin1(kQueue), &output)) return Fail(why, QStringLiteral("lpadmin failed: ") + output);
    return true;
  }

  // Adds (or sets up again) a queue of the Letter driver that prints into OutFile(name), accepting
  // jobs and started.
  bool AddQueue(const QString& name, QString* output = nullptr) const {
    return Admin(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-P"),
                                                       QString::fromLatin1(kDriver), QStringLiteral("-v"),
                                                       QStringLiteral("file://") + OutFile(name)},
                 output);
  }
  // Runs an administration command of the server (lpadmin, cupsreject, cupsaccept, cupsdisable,
  // cupsenable); false when it fails.
  static bool Admin(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return ok;
  }

  void Stop() {
    if (cupsd_.state() == QProcess::NotRunning) return;
    cupsd_.terminate();
    if (!cupsd_.waitForFinished(10000)) cupsd_.kill();
    cupsd_.waitForFinished(5000);
  }

  // Where the queue's jobs land (each job replaces the one before).
  QString OutFile() const { return dir_.path() + QStringLiteral("/out/letter.pdf"); }
  QString OutFile(const QString& queue) const {
    return queue == QLatin1String(kQueue) ? OutFile() : dir_.path() + QStringLiteral("/out/%1.pdf").arg(queue);
  }

  // Waits until `count` jobs of the queue have completed, up to `limit`; false when they did not.
  bool WaitForCompletedJobs(int count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (CompletedJobs() >= count) return true;
      QThread::msleep(100);
    }
    return false;
  }
  int CompletedJobs() const { return Jobs(QString::fromLatin1(kQueue), "completed"); }
  // The jobs of `queue` that lpstat lists as `which` ("completed", "not-completed", "all").
  static int Jobs(const QString& queue, const char* which) {
    QProcess lpstat;
    lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-W"), QString::fromLatin1(which), QStringLiteral("-o"), queue});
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

// The server every CUPS test of the program shares: started by the first suite that asks for it,
// stopped when the tests end (StopSharedCups, from the test program's environment). Null, with the
// reason, when it cannot start.
inline std::unique_ptr<PrivateCups>& SharedCupsSlot() {
  static std::unique_ptr<PrivateCups> cups;
  return cups;
}
inline PrivateCups* SharedCups(QString* why) {
  static bool tried = false;
  static QString reason;
  if (!tried) {
    tried = true;
    auto cups = std::make_unique<PrivateCups>();
    if (cups->Start(&reason)) SharedCupsSlot() = std::move(cups);
  }
  if (why) *why = reason;
  return SharedCupsSlot().get();
}
inline void StopSharedCups() { SharedCupsSlot().reset(); }

}  // namespace printingtest
