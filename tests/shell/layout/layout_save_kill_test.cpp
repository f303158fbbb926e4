// A save of an area's layout cut short by SIGKILL: a child process saves two different pages of
// one area in turn, without end, and is killed at a random moment. Whenever it dies, the layout
// file and its ConfigBackup copy each hold one of the two pages whole, and the area opens from
// its layout file.

#include "core/model/channel_models.h"
#include "core/model/model_classes.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/layout_file.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/screen_size.h"

#include "tests/support/test_support.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SaveKillTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterModelClasses();
    SetLayoutScreenSize(QSize(800, 600));
    SetLayoutHooks({});
  }
  void TearDown() override {
    SetLayoutScreenSize(QSize());
    SetLayoutHooks({});
  }

  // A page of the area with `devices` devices of one channel each; with a picture of `side` pixels
  // square (none for 0), which makes the file large enough that a kill often lands in its writing.
  std::unique_ptr<CDrawDoc> Page(int devices, int side) {
    auto doc = OpenAreaDocument(QStringLiteral("库A"));
    if (!doc) return nullptr;
    for (int i = 0; i < devices; ++i) {
      const QString serial = QString::number(i + 1);
      auto* d = new CDeviceQX2450(DEVICE_TYPE_QX2450, serial, QStringLiteral("采集器") + serial, 3);
      d->AddChannel(new CChannelQX2450(platform::Rect(10 * i, 0, 10 * i + 150, -80), 1,
                                       QStringLiteral("采集器%1-CH01").arg(serial), d));
      doc->GetDeviceList().AddDevice(d);
    }
    if (side > 0) {
      QImage picture(side, side, QImage::Format_RGB32);
      std::mt19937 noise(side);
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) picture.setPixel(x, y, noise() | 0xff000000u);
      }
      const QString file = dir.filePath(QStringLiteral("picture.png"));
      if (!picture.save(file) || doc->GetImage().LoadFromFile(file) != 1) return nullptr;
    }
    doc->SetFromEmptyFile(false);  // every save writes the backup copy too
    return doc;
  }

  QTemporaryDir dir;
};

TEST_F(SaveKillTest, AKilledSaveLeavesBothCopiesWhole) {
  testsupport::ProgramFolder folder;
  auto small = Page(1, 0);
  auto large = Page(40, 300);
  ASSERT_TRUE(small && large);
  const QByteArray smallBytes = small->SaveToBytes();
  const QByteArray largeBytes = large->SaveToBytes();
  ASSERT_NE(smallBytes.size(), largeBytes.size());
  ASSERT_TRUE(SaveAreaDocument(*small));
  const QString layoutPath = AreaLayoutPath(QStringLiteral("库A"));
  const QString backupPath = AreaLayoutBackupPath(QStringLiteral("库A"));

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  int killedInLarge = 0, killedInSmall = 0;
  for (int round = 0; round < 40; ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves and says so after each save, until it is killed.
      close(pipeFds[0]);
      for (unsigned n = round;; ++n) {
        CDrawDoc& doc = (n % 2) ? *large : *small;
        doc.SetModifiedFlag(true);
        doc.DoFileSave(CDrawDoc::SaveMode::kQuiet);
        const char done = 1;
        if (write(pipeFds[1], &done, 1) != 1) _exit(1);
      }
    }
    close(pipeFds[1]);
    char done = 0;
    ASSERT_EQ(read(pipeFds[0], &done, 1), 1) << "the child saved nothing";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;

    const QByteArray layout = ReadFile(layoutPath);
    const QByteArray backup = ReadFile(backupPath);
    EXPECT_TRUE(layout == smallBytes || layout == largeBytes) << "round " << round << ": " << layout.size() << " bytes";
    EXPECT_TRUE(backup == smallBytes || backup == largeBytes) << "round " << round << ": " << backup.size() << " bytes";
    bool recovered = true;
    EXPECT_NE(OpenAreaDocument(QStringLiteral("库A"), nullptr, &recovered), nullptr) << "round " << round;
    EXPECT_FALSE(recovered) << "round " << round;
    if (layout == largeBytes) ++killedInLarge;
    if (layout == smallBytes) ++killedInSmall;
    if (HasFailure()) break;
  }
  // Both pages were on disk at some kill: the kills landed across the loop, not only at its start.
  EXPECT_GT(killedInLarge, 0);
  EXPECT_GT(killedInSmall, 0);
}

}  // namespace
