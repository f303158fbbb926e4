// The download of a recorder's stored history against the export-control simulator and a real FTP
// server (pyftpdlib) on loopback ports: the control frames, the recorder states, the export wait
// with its deadline, the fetched file handed to the import, and stopping.

#include "devconfig/import/recorder_download.h"

#include "tests/sim/recorder_export.h"
#include "tests/support/ftp_server.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// Upper-case pairs with spaces between them, so the expected frames below can be written and
// compared as readable text.
QByteArray Hex(const QByteArray& bytes) { return bytes.toHex(' ').toUpper(); }

// QDateTime takes these parts as local time, so the number of seconds differs from one time zone
// to another, while the text expected of RecorderExportText stays the same.
int64_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch();
}

TEST(RecorderFrames, GoldenBytes) {
  const QByteArray text = RecorderExportText(At(2015, 3, 1), At(2015, 3, 2));
  EXPECT_EQ(text, QByteArray("MCGSSTR:2015-03-01 00:00:00,2015-03-02 00:00:00,data.csv"));
  // The size drives the next frame: 56 bytes fill 28 registers of two bytes, which appear there as
  // the count 00 1C, followed by the byte count 38.
  EXPECT_EQ(text.size(), 56);
  // Both write frames carry 00 06 in the length field, which is the count of the bytes from the
  // unit to the register count. The byte count and the data come on top of it.
  EXPECT_EQ(Hex(RecorderWriteTextFrame(text)), "00 00 00 00 00 06 01 10 07 D0 00 1C 38 " + Hex(text));
  EXPECT_EQ(Hex(RecorderWriteTextReply(text)), "00 00 00 00 00 06 01 10 07 D0 00 1C");
  EXPECT_EQ(Hex(RecorderReadStateFrame()), "00 00 00 00 00 06 01 03 40 00 00 03");
  EXPECT_EQ(Hex(RecorderWriteStateFrame(1)), "00 00 00 00 00 06 01 10 40 00 00 01 02 00 01");
  EXPECT_EQ(Hex(RecorderWriteStateReply()), "00 00 00 00 00 06 01 10 40 00 00 01");

  // Neither start value matches what the reply holds, so the two checks after the first parse pass
  // only if it filled both outputs.
  int state = -1;
  uint32_t counter = 0;
  // The byte count 06 covers a two-byte state and a four-byte counter with the high byte first: 00
  // 03 gives 3, and 01 02 03 04 gives 0x01020304.
  EXPECT_TRUE(ParseRecorderState(QByteArray::fromHex("000000000009010306000301020304"), state, counter));
  EXPECT_EQ(state, 3);
  EXPECT_EQ(counter, 0x01020304u);
  EXPECT_FALSE(ParseRecorderState(QByteArray::fromHex("0000000000090103060003010203"), state, counter));    // 14 bytes
  EXPECT_FALSE(ParseRecorderState(QByteArray::fromHex("000000000009020306000301020304"), state, counter));  // unit 2
  EXPECT_FALSE(ParseRecorderState(QByteArray::fromHex("000000000009018306000301020304"), state, counter));  // exception
}

// Keeps the status lines in the order they arrive. One lock covers both the append and the read,
// so a status set from another thread cannot disturb a test that is reading the list.
class RecordingSink : public IRecorderDownloadSink {
 public:
  void SetStatus(const QString& text) override {
    std::lock_guard lock(mutex);
    statuses << text;
  }
  // Returns a copy made under the lock, so the caller can index it without holding the mutex.
  QStringList Statuses() {
    std::lock_guard lock(mutex);
    return statuses;
  }
  std::mutex mutex;
  QStringList statuses;
};

// The simulator and the FTP server are both rooted in the served folder, which is how an exported
// file becomes one that can be fetched. The temp folder is separate, so a test can demand that it
// is empty after a run.
class RecorderDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a missing folder is not mistaken
    // for a download error.
    ASSERT_TRUE(QDir(served.path()).mkpath(QStringLiteral("HardDisk")));
    request.address = QHostAddress(QStringLiteral("127.0.0.1"));
    request.controlPort = recorder.Port();
    request.ftpPort = ftp.port();
    request.start = At(2015, 3, 1);
    request.end = At(2015, 3, 2);
    request.tempFolder = temp.path();
    // Without pauses, tries and polls follow each other at once. The stop test sets a poll pause
    // of its own because it needs the wait to last.
    request.timing.tryPauseMs = 0;
    request.timing.pollPauseMs = 0;
    request.timing.receiveTimeoutMs = 500;
    request.timing.ftpConnectTimeoutMs = 3000;
    request.timing.ftpStallMs = 3000;
    recorder.SetFileContent(kFile);
  }
  DRecorderDownloadResult Run() {
    // Cleared before each run, so an empty value afterwards means that this run imported nothing.
    // The path is not cleared and keeps the value of the last import.
    imported.clear();
    return download.Run(request, sink, [this](const QString& path) {
      QFile file(path);
      // The content has to be read inside the callback, because the file is removed once the
      // import returns. If it cannot be opened, the value stays empty and the comparison in the
      // test fails.
      if (file.open(QIODevice::ReadOnly)) imported = file.readAll();
      importedPath = path;
    });
  }
  // The state values written, in order.
  std::vector<int> StateWrites() {
    std::vector<int> writes;
    for (const auto& f : recorder.Frames()) {
      // Only a state write is 15 bytes long with function 10 and a register starting with 40. A
      // state read has 12 bytes, and the text write has 13 plus its text. Byte 14 is the low byte
      // of the value, so a frame ending in 02 00 01 yields 1.
      if (f.size() == 15 && f[7] == 0x10 && f[8] == 0x40) writes.push_back(f[14]);
    }
    return writes;
  }

  // The headings are not ASCII, so size() counts bytes and not characters. The test of the size
  // bound relies on that.
  const std::string kFile = "时间,序号,温度1,湿度1\r\n2015-03-01 00:00:00,1,20.5,50\r\n";
  // The folders are declared before the two servers because the servers take the path in their
  // initialisers. Destruction runs in reverse, so the servers go before the folder is removed.
  QTemporaryDir served, temp;
  sim::RecorderExport recorder{served.path().toStdString()};
  testsupport::FtpServer ftp{served.path()};
  DRecorderDownloadRequest request;
  CRecorderDownload download;
  RecordingSink sink;
  QByteArray imported;
  QString importedPath;
};

TEST_F(RecorderDownloadTest, ExportsFetchesImportsAndPutsTheRecorderBackToReady) {
  // Stops here if the FTP server did not come up, so the download is not blamed for it.
  ASSERT_TRUE(ftp.ready());
  const DRecorderDownloadResult result = Run();
  ASSERT_EQ(result.end, DRecorderDownloadResult::kDone) << result.error.toStdString();
  EXPECT_EQ(imported, QByteArray::fromStdString(kFile));
  EXPECT_FALSE(QFile::exists(importedPath));  // the private copy is gone after the import
  EXPECT_TRUE(QDir(temp.path()).isEmpty());
  EXPECT_EQ(recorder.RequestText(), "MCGSSTR:2015-03-01 00:00:00,2015-03-02 00:00:00,data.csv");
  EXPECT_TRUE(recorder.RequestFrameValid());
  // The 1 starts the export and the closing 0 follows it. A missing 0 would leave the recorder out
  // of its ready state for the next download.
  EXPECT_EQ(StateWrites(), (std::vector<int>{1, 0}));
  EXPECT_EQ(recorder.State(), 0);
  const QStringList statuses = sink.Statuses();
  EXPECT_EQ(statuses.value(0), QStringLiteral("正在连接,请稍后......"));
  EXPECT_EQ(statuses.value(1), QStringLiteral("连接到127.0.0.1成功......"));
  // The text with and without the dot shows that the status was renewed during the wait. Using
  // contains leaves their positions in the list open.
  EXPECT_TRUE(statuses.contains(QStringLiteral("正在查询历史数据[0]")));
  EXPECT_TRUE(statuses.contains(QStringLiteral("正在查询历史数据[0].")));
}

TEST_F(RecorderDownloadTest, RecorderStatesBeforeTheExport) {
  // Busy (state 1): nothing is written to it.
  recorder.SetState(1);
  DRecorderDownloadResult result = Run();
  EXPECT_EQ(result.end, DRecorderDownloadResult::kFailed);
  EXPECT_EQ(result.error, QStringLiteral("导出错误, 设备不在准备状态"));
  EXPECT_TRUE(StateWrites().empty());
  // The request text is empty as well, so the state check comes before both writes, not just
  // before the start.
  EXPECT_TRUE(recorder.RequestText().empty());
  EXPECT_EQ(sink.Statuses().back(), QStringLiteral("已停止......"));

  // Finished (state 3) from an earlier export: put back to ready first.
  recorder.SetState(3);
  result = Run();
  ASSERT_EQ(result.end, DRecorderDownloadResult::kDone) << result.error.toStdString();
  // The simulator keeps its frames across runs. The list is exact only because the refused run
  // above wrote no state.
  EXPECT_EQ(StateWrites(), (std::vector<int>{0, 1, 0}));
}

TEST_F(RecorderDownloadTest, TheExportWaitFollowsTheProgressCounter) {
  // A clock that advances 4 s at every look: 60 s pass after 15 polls.
  int64_t fake = 0;
  // The lambda holds a reference to the variable, so setting it to 0 further down restarts the
  // clock for the second run.
  request.timing.clockMs = [&fake] { return fake += 4000; };

  // A moving counter is waited for well beyond 60 s.
  recorder.SetCounterMoves(true);
  // Thirty polls at 4 s each make 120 s, twice the limit, so this run can finish only if a change
  // of the counter renews the deadline.
  recorder.SetReadsUntilFinished(30);
  DRecorderDownloadResult result = Run();
  ASSERT_EQ(result.end, DRecorderDownloadResult::kDone) << result.error.toStdString();

  // A still one fails once 60 s have passed.
  recorder.SetCounterMoves(false);
  // With 0 the simulator does not report the export as finished, so only the deadline can end the
  // wait.
  recorder.SetReadsUntilFinished(0);
  fake = 0;
  // The simulator counts reads over both runs, so the second run is measured as a difference.
  const int readsBefore = recorder.StateReads();
  result = Run();
  EXPECT_EQ(result.end, DRecorderDownloadResult::kFailed);
  EXPECT_EQ(result.error, QStringLiteral("导出错误, 与设备通讯失败"));
  EXPECT_EQ(recorder.StateReads() - readsBefore, 1 + 15);  // the check, then the polls
}

TEST_F(RecorderDownloadTest, FailuresOfTheControlConnectionAndOfTheFile) {
  // No file on the recorder.
  recorder.SetFileContent("");
  DRecorderDownloadResult result = Run();
  EXPECT_EQ(result.end, DRecorderDownloadResult::kFailed);
  EXPECT_EQ(result.error, QStringLiteral("导出错误, 读取文件失败"));
  EXPECT_TRUE(imported.isEmpty());
  EXPECT_TRUE(QDir(temp.path()).isEmpty());

  // A file one byte past the download's bound: refused with its own message, nothing imported;
  // at the bound it is fetched.
  recorder.SetFileContent(kFile);
  // The bound is inclusive: a file of exactly this many bytes would pass, and the test file has
  // one more.
  request.timing.ftpMaxBytes = static_cast<long long>(kFile.size()) - 1;
  result = Run();
  EXPECT_EQ(result.end, DRecorderDownloadResult::kFailed);
  // The number in the message is the bound, not the size of the file.
  EXPECT_EQ(result.error, QStringLiteral("导出错误, 文件超过 %1 字节").arg(kFile.size() - 1));
  EXPECT_TRUE(imported.isEmpty());
  EXPECT_TRUE(QDir(temp.path()).isEmpty());
  request.timing.ftpMaxBytes = static_cast<long long>(kFile.size());
  result = Run();
  EXPECT_EQ(result.end, DRecorderDownloadResult::kDone) << result.error.toStdString();
  EXPECT_EQ(imported, QByteArray::fromStdString(kFile));

  // A silent recorder: three tries, then the communication error.
  recorder.SetSilent(true);
  // The first request goes unanswered, so nothing but its repeats is sent and the difference
  // equals the number of tries.
  const size_t framesBefore = recorder.Frames().size();
  result = Run();
  EXPECT_EQ(result.error, QStringLiteral("导出错误, 与设备通讯失败"));
  EXPECT_EQ(recorder.Frames().size() - framesBefore, 3u);

  // Nobody listening.
  request.controlPort = testsupport::FreeLoopbackPort();
  result = Run();
  EXPECT_EQ(result.end, DRecorderDownloadResult::kConnectFailed);
  EXPECT_EQ(sink.Statuses().back(), QStringLiteral("连接到127.0.0.1失败......"));
}

TEST_F(RecorderDownloadTest, StopEndsTheExportWaitAndAStalledTransferPromptly) {
  // During the export wait.
  recorder.SetReadsUntilFinished(0);
  // A real pause between polls keeps the run waiting when the stop arrives after 400 ms.
  request.timing.pollPauseMs = 200;
  // Run blocks the calling thread, so the stop has to come from another one.
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    download.Stop();
  });
  QElapsedTimer timer;
  timer.start();
  DRecorderDownloadResult result = Run();
  stopper.join();
  EXPECT_EQ(result.end, DRecorderDownloadResult::kStopped);
  // The export deadline is 60 s, so ending within 3 s shows that the stop and not the deadline
  // ended the wait.
  EXPECT_LT(timer.elapsed(), 3000);

  // During an FTP transfer that never starts: a listener that says nothing.
  CRecorderDownload second;
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(silent, 4);
  // The socket was bound to port 0, which lets the system choose a free port. getsockname reads
  // that port back for the request. The connection is completed by the listen queue without an
  // accept, so the client waits for a greeting that does not come.
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  // The stopped run may have left the recorder exporting. Ready again, and finished at the first
  // poll, it lets this run reach the transfer.
  recorder.SetState(0);
  recorder.SetReadsUntilFinished(1);
  request.timing.pollPauseMs = 0;
  request.ftpPort = ntohs(address.sin_port);
  // Both limits lie far beyond the 4 s allowed below, so a timeout cannot pass for a prompt stop.
  request.timing.ftpConnectTimeoutMs = 60000;
  request.timing.ftpStallMs = 60000;
  std::thread stopper2([&second] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    second.Stop();
  });
  timer.restart();
  result = second.Run(request, sink, [](const QString&) {});
  stopper2.join();
  ::close(silent);
  EXPECT_EQ(result.end, DRecorderDownloadResult::kStopped);
  EXPECT_LT(timer.elapsed(), 4000);
  EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

}  // namespace
