/*
 * Checks where the program folder comes from and that a Profile keeps its values in a file only
 * the owner can access. A testsupport::ProgramFolder redirects the platform functions to its own
 * path while it lives, so it is created before the code under test asks for a path. Values are
 * written through one Profile and read back through another on the same file.
 */
#include "platform/paths.h"
#include "platform/profile.h"

#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::Profile;

namespace {

// Keeps only the permission bits, so the file type does not disturb the comparison. A failed stat
// gives 0, which matches none of the expected modes.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(Paths, ProgramFolderIsOrvalisHomeOrTheExecutablesFolder) {
  {
    testsupport::ProgramFolder home;
    EXPECT_EQ(platform::ProgramFolder(), home.path());
    EXPECT_EQ(platform::ProgramPath(QStringLiteral("Config")), home.path() + QStringLiteral("/Config"));
  }
  // The folder object is gone here, so the same call must now follow the executable; a result
  // cached from the first call would fail.
  EXPECT_EQ(platform::ProgramFolder(), QFileInfo(platform::ExecutablePath()).absolutePath());
  EXPECT_TRUE(QFileInfo(platform::ExecutablePath()).isExecutable());
}

TEST(Profile, ValuesRoundTripThroughThePrivateFile) {
  testsupport::ProgramFolder home;
  Profile& profile = Profile::App();
  EXPECT_EQ(profile.FilePath(), home.file(QStringLiteral("OrvalisServer.ini")));

  EXPECT_TRUE(profile.WriteString(QStringLiteral("ConnectSetWarn"), QStringLiteral("Phone1"), QStringLiteral("13800000000")));
  // Comma, equals sign, semicolon and hash can act as syntax in INI files, and part of the text is
  // not ASCII, so careless escaping would cut or change this value.
  EXPECT_TRUE(profile.WriteString(QStringLiteral("CurveSet"), QStringLiteral("Title"), QStringLiteral("冷库 1, 温度=℃; #2")));
  EXPECT_TRUE(profile.WriteInt(QStringLiteral("CurveSet"), QStringLiteral("Interval"), -42));
  // The explicit length is needed because the first byte is zero: without it QByteArray would stop
  // there and be empty.
  EXPECT_TRUE(profile.WriteBinary(QStringLiteral("PrintSet"), QStringLiteral("Blob"), QByteArray("\x00\x01\xff", 3)));
  EXPECT_EQ(ModeOf(profile.FilePath()), 0600u);

  // A fresh reader of the same file sees what was written.
  Profile reread(profile.FilePath());
  EXPECT_EQ(reread.GetString(QStringLiteral("ConnectSetWarn"), QStringLiteral("Phone1")), QStringLiteral("13800000000"));
  EXPECT_EQ(reread.GetString(QStringLiteral("CurveSet"), QStringLiteral("Title")), QStringLiteral("冷库 1, 温度=℃; #2"));
  EXPECT_EQ(reread.GetInt(QStringLiteral("CurveSet"), QStringLiteral("Interval"), 0), -42);
  EXPECT_EQ(reread.GetBinary(QStringLiteral("PrintSet"), QStringLiteral("Blob")), QByteArray("\x00\x01\xff", 3));

  // Missing keys and values that are not integers give the default.
  EXPECT_EQ(reread.GetInt(QStringLiteral("CurveSet"), QStringLiteral("Missing"), 7), 7);
  EXPECT_EQ(reread.GetInt(QStringLiteral("CurveSet"), QStringLiteral("Title"), 9), 9);
  EXPECT_EQ(reread.GetString(QStringLiteral("Nope"), QStringLiteral("Nope"), QStringLiteral("d")), QStringLiteral("d"));
  EXPECT_FALSE(reread.Contains(QStringLiteral("CurveSet"), QStringLiteral("Missing")));

  EXPECT_TRUE(profile.Remove(QStringLiteral("CurveSet"), QStringLiteral("Interval")));
  // Getting the default 3 instead of the stored -42 shows that the key has left the file.
  EXPECT_EQ(Profile(profile.FilePath()).GetInt(QStringLiteral("CurveSet"), QStringLiteral("Interval"), 3), 3);
  EXPECT_EQ(ModeOf(profile.FilePath()), 0600u);
}

TEST(Profile, ALooseFileIsMadePrivate) {
  testsupport::ProgramFolder home;
  const QString path = home.file(QStringLiteral("OrvalisServer.ini"));
  {
    // The block closes the file, which flushes the text before the Profile reads it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Settings]\nCodePage=GBK\n");
  }
  ::chmod(QFile::encodeName(path).constData(), 0644);
  // Construction alone must tighten 0644 to 0600, and the existing content must survive it.
  Profile profile(path);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(profile.GetString(QStringLiteral("Settings"), QStringLiteral("CodePage")), QStringLiteral("GBK"));
}

}  // namespace
