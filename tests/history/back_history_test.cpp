// The daily backup with the clock injected and a private folder: the daily window, the change of
// day, a restart during the day, a cut tail, a folder that cannot be made and a day file that
// cannot be written.

#include "history/back_history.h"

#include "core/korb/helpers.h"
#include "platform/profile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Seconds since the epoch for a time on the given day of December 2026, in local time. The text
// must be padded, as in "08:00:00".
int64_t At(int day, const char* time) {
  return QDateTime(QDate(2026, 12, day), QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss")))
      .toSecsSinceEpoch();
}

// Gives each test its own profile file and two folder names inside a temporary directory: the
// chosen one, stored in the profile, and the default one to fall back on. A CBackHistory is built
// after the profile has been prepared, and Record then plays one reading at a given moment.
class BackHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    profile_ = std::make_unique<platform::Profile>(dir_.filePath(QStringLiteral("OrvalisServer.ini")));
    defaultFolder_ = dir_.filePath(QStringLiteral("Backup"));
    // Only the name is stored; the folder does not exist yet, so the backup has to make it.
    folder_ = dir_.filePath(QStringLiteral("Chosen"));
    profile_->WriteString(QStringLiteral("ConnectSet"), QStringLiteral("BackupPath"), folder_);
  }
  // The clock override is global; zero lifts it, so the next test does not inherit a frozen time.
  void TearDown() override { korb::SetNowOverride(0); }

  // The times go into the profile as raw text, so unpadded ones can be tried. Call it before
  // building the CBackHistory.
  void Window(const char* start, const char* end) {
    profile_->WriteString(QStringLiteral("ConnectSet"), QStringLiteral("BackupStartTime"), QString::fromLatin1(start));
    profile_->WriteString(QStringLiteral("ConnectSet"), QStringLiteral("BackupEndTime"), QString::fromLatin1(end));
  }

  // Sets the clock and the record's own time to the same moment, so the window and the day's file
  // are judged by the time in the row. The flush makes the row readable while the backup still has
  // the file open.
  static void Record(CBackHistory& backup, int64_t now, const char* channel = "CH1") {
    korb::SetNowOverride(now);
    backup.AppendRecord(QStringLiteral("设备A"), QString::fromUtf8(channel), QStringLiteral("库区1"), FormatTime(now),
                        21.25f, 55.0f);
    backup.Flush();  // the end of the storage pass
  }

  // Reads the rows until no further one can be read; entry 0 is the header. A file that cannot be
  // opened gives an empty list and leaves `reachedEnd` untouched. Otherwise `reachedEnd` tells
  // whether the last row ends exactly at the end of the file, with no broken remainder.
  static std::vector<QStringList> Rows(const QString& path, bool* reachedEnd = nullptr) {
    CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
    std::vector<QStringList> rows;
    if (!file.OpenRead(path)) return rows;
    QStringList cells;
    while (file.ReadRowBlock(cells)) rows.push_back(cells);
    if (reachedEnd) *reachedEnd = file.Position() == file.Length();
    return rows;
  }

  // The day is padded to two digits, so day 7 gives 2026-12-07.qvd.
  QString DayFile(const QString& folder, int day) const {
    return folder + QStringLiteral("/2026-12-%1.qvd").arg(day, 2, 10, QLatin1Char('0'));
  }

  QTemporaryDir dir_;
  std::unique_ptr<platform::Profile> profile_;
  QString defaultFolder_;
  QString folder_;
};

TEST_F(BackHistoryTest, TheDailyWindowIsInclusiveAndTheFileIsMadeAtTheFirstReading) {
  Window("8:0:0", "18:00:00");
  CBackHistory backup(*profile_, defaultFolder_);
  ASSERT_TRUE(backup.IsEnabled());
  Record(backup, At(16, "07:59:59"));
  // One second before the window the reading is dropped, but the day's file already exists with
  // its header.
  EXPECT_EQ(Rows(DayFile(folder_, 16)), std::vector<QStringList>{CKelQvdFile::HeaderRow()});
  Record(backup, At(16, "08:00:00"), "CH2");
  Record(backup, At(16, "18:00:00"), "CH3");
  Record(backup, At(16, "18:00:01"), "CH4");
  backup.CloseFile();
  const auto rows = Rows(DayFile(folder_, 16));
  // The header, CH2 and CH3: both ends of the window count, and 18:00:01 is already outside.
  ASSERT_EQ(rows.size(), 3u);
  // 21.25 lies exactly halfway between two tenths and is expected as 21.2, so it is not rounded
  // up.
  EXPECT_EQ(rows[1], (QStringList{QStringLiteral("库区1"), QStringLiteral("设备A"), QStringLiteral("CH2"),
                                  QStringLiteral("2026-12-16 08:00:00"), QStringLiteral("21.2"), QStringLiteral("55.0")}));
  EXPECT_EQ(rows[2][2], QStringLiteral("CH3"));
}

TEST_F(BackHistoryTest, MidnightStartsTheNextDaysFileAndARestartAddsNoSecondHeader) {
  {
    // One object lives across midnight, so it has to change files by itself. Leaving the block
    // destroys it, and the next block plays a restart on the same day.
    CBackHistory backup(*profile_, defaultFolder_);
    Record(backup, At(16, "23:59:59"), "late");
    Record(backup, At(17, "00:00:00"), "early");
  }
  {
    CBackHistory restarted(*profile_, defaultFolder_);
    Record(restarted, At(17, "09:30:00"), "again");
  }
  const auto first = Rows(DayFile(folder_, 16));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1][2], QStringLiteral("late"));
  const auto second = Rows(DayFile(folder_, 17));
  // The header and the two readings; the restart appended to the file instead of beginning it
  // anew.
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], CKelQvdFile::HeaderRow());
  EXPECT_EQ(second[1][2], QStringLiteral("early"));
  EXPECT_EQ(second[2][2], QStringLiteral("again"));
}

TEST_F(BackHistoryTest, ATailCutByAPowerLossIsRepairedBeforeAppending) {
  {
    CBackHistory backup(*profile_, defaultFolder_);
    Record(backup, At(16, "10:00:00"), "one");
    Record(backup, At(16, "10:00:01"), "two");
  }
  QFile f(DayFile(folder_, 16));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Five bytes less leave the row "two" incomplete while the header and "one" stay whole.
  ASSERT_TRUE(f.resize(f.size() - 5));
  f.close();
  {
    CBackHistory backup(*profile_, defaultFolder_);
    Record(backup, At(16, "10:00:02"), "three");
  }
  bool reachedEnd = false;
  const auto rows = Rows(DayFile(folder_, 16), &reachedEnd);
  // Shows that the remains of "two" were removed, not just skipped: the new row follows "one" and
  // nothing unreadable is left at the end.
  EXPECT_TRUE(reachedEnd);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][2], QStringLiteral("one"));
  EXPECT_EQ(rows[2][2], QStringLiteral("three"));
}

TEST_F(BackHistoryTest, AFolderThatCannotBeMadeFallsBackToTheDefaultOne) {
  const QString impossible = dir_.filePath(QStringLiteral("missing/deeper"));  // one level is made, not two
  profile_->WriteString(QStringLiteral("ConnectSet"), QStringLiteral("BackupPath"), impossible);
  CBackHistory backup(*profile_, defaultFolder_);
  Record(backup, At(16, "12:00:00"));
  EXPECT_EQ(backup.Folder(), defaultFolder_);
  // The fallback is written back to the profile as well, so the setting names the folder really in
  // use.
  EXPECT_EQ(profile_->GetString(QStringLiteral("ConnectSet"), QStringLiteral("BackupPath")), defaultFolder_);
  EXPECT_EQ(Rows(DayFile(defaultFolder_, 16)).size(), 2u);
}

TEST_F(BackHistoryTest, AFileThatCannotBeWrittenCostsItsRecordsAndIsToldOnce) {
  ASSERT_TRUE(QDir().mkpath(folder_));
  // On Linux /dev/full can be opened but each write to it fails for lack of space, so the failure
  // comes at writing and not at opening.
  ASSERT_EQ(symlink("/dev/full", QFile::encodeName(DayFile(folder_, 16)).constData()), 0);
  CBackHistory backup(*profile_, defaultFolder_);
  testing::internal::CaptureStderr();
  Record(backup, At(16, "12:00:00"));
  Record(backup, At(16, "12:00:01"));
  Record(backup, At(16, "12:00:02"));
  const std::string told = testing::internal::GetCapturedStderr();
  // Three records failed, yet only one line was printed.
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  EXPECT_NE(told.find("2026-12-16.qvd"), std::string::npos);
  // The storage thread takes it to tell the user, once.
  QString path, reason;
  ASSERT_TRUE(backup.TakeFailure(path, reason));
  EXPECT_EQ(path, DayFile(folder_, 16));
  EXPECT_FALSE(reason.isEmpty());
  // Taking the failure clears it, so a second call has nothing to report.
  EXPECT_FALSE(backup.TakeFailure(path, reason));

  // Once the file can be written again the next record goes in.
  ASSERT_TRUE(QFile::remove(DayFile(folder_, 16)));
  Record(backup, At(16, "12:00:03"), "back");
  backup.CloseFile();
  const auto rows = Rows(DayFile(folder_, 16));
  // The header and the new record: the three lost ones are not kept for a later try.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][2], QStringLiteral("back"));
}

TEST_F(BackHistoryTest, DisabledWritesNothingAndBadTimesKeepTheDefaults) {
  profile_->WriteInt(QStringLiteral("ConnectSet"), QStringLiteral("IsEnableBackup"), 0);
  CBackHistory backup(*profile_, defaultFolder_);
  EXPECT_FALSE(backup.IsEnabled());
  Record(backup, At(16, "12:00:00"));
  // Unlike a reading outside the window, a disabled backup does not even make the day's file.
  EXPECT_FALSE(QFile::exists(DayFile(folder_, 16)));
  // The second argument is returned when the text is refused; -1 cannot be a time of day, so a
  // refusal is plain to see. Here the result is 28800 + 300 + 9 = 29109 seconds, padded or not.
  EXPECT_EQ(CBackHistory::ParseTimeOfDay(QStringLiteral("08:05:09"), -1), 8 * 3600 + 5 * 60 + 9);
  EXPECT_EQ(CBackHistory::ParseTimeOfDay(QStringLiteral("8:5:9"), -1), 8 * 3600 + 5 * 60 + 9);
  // Two parts are too few, and below an hour of 25 is out of range.
  EXPECT_EQ(CBackHistory::ParseTimeOfDay(QStringLiteral("8:5"), -1), -1);
  EXPECT_EQ(CBackHistory::ParseTimeOfDay(QStringLiteral("25:00:00"), -1), -1);
}

}  // namespace
