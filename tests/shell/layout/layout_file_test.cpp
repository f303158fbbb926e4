// The layout file: a page written byte for byte as fixtures/make_layout.py builds it from the
// record layout, read back field for field; cut and damaged files; page-size rules; the
// modified flag and the title; saving with the ConfigBackup copy; the area layout files.

#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/model_classes.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/layout_file.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/screen_size.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <typeinfo>

using platform::Archive;
using platform::ArchiveException;
using platform::Rect;

namespace {

QByteArray Fixture(const char* name) {
  QFile f(QStringLiteral(ORV_FIXTURES_DIR "/") + QString::fromLatin1(name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return testsupport::Hex(f.readAll().toStdString());
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class FixedUser : public ILayoutUsers {
 public:
  explicit FixedUser(int type) : type_(type) {}
  int GetCurrentUserType() const override { return type_; }
  int type_;
};

class LayoutFileTest : public testing::Test {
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

  // The page of the fixtures: two devices, channels of three classes, a 4 x 3 background picture
  // rendered at 800 x 600.
  void FillPage(CDrawDoc& doc) {
    doc.SetPageSize(QSize(1024, 1200));
    auto* a = new CDeviceQX530_TH(DEVICE_TYPE_QX530_TH, QStringLiteral("21"), QStringLiteral("冷库一号"), 3);
    a->SetSerialPort(2);
    auto* first = new CChannelQX530_TH(Rect(-400, 300, -250, 220), 1, QStringLiteral("冷库一号-CH01"), a);
    first->Select(1);
    a->AddChannel(first);
    auto* second = new CChannelQX530TH(Rect(-240, 300, -90, 220), 2, QStringLiteral("冷库一号-CH02"), a);
    second->SetTransparent(1);
    DLogFont longFace = second->GetNameFont().GetLogFont();
    longFace.faceName = QStringLiteral("Microsoft Sans Serif Extended");
    longFace.height = 20;
    second->GetNameFont().SetLogFont(longFace);
    a->AddChannel(second);

    auto* b = new CDeviceQX2450(DEVICE_TYPE_QX2450, QStringLiteral("5"), QStringLiteral("Collector B"), 3);
    b->SetCommunicateMode(CDevice::kCommNetwork);
    b->SetNetAddress(QStringLiteral("10.1.2.3"));
    b->SetNetPort(4001);
    b->SetUnifySave(0);
    b->SetSaveInterval(600);
    auto* collector = new CChannelQX2450(Rect(0, 0, 150, -80), 1, QStringLiteral("Collector B-CH01"), b);
    collector->SetInputRangeCode(QStringLiteral("07"));
    b->AddChannel(collector);
    doc.GetDeviceList().AddDevice(a);
    doc.GetDeviceList().AddDevice(b);

    QImage picture(4, 3, QImage::Format_RGB32);
    const QRgb pixels[3][4] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)},
                               {qRgb(10, 20, 30), qRgb(40, 50, 60), qRgb(70, 80, 90), qRgb(100, 110, 120)},
                               {qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(200, 100, 50), qRgb(255, 255, 0)}};
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) picture.setPixel(x, y, pixels[y][x]);
    }
    picture.setDotsPerMeterX(3780);
    picture.setDotsPerMeterY(3780);
    const QString file = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(file));
    ASSERT_EQ(doc.GetImage().LoadFromFile(file), 1);
    doc.GetImage().Render(800, 600);
  }

  QTemporaryDir dir;
};

TEST_F(LayoutFileTest, GoldenPageIsWrittenAndReadFieldForField) {
  const QByteArray golden = Fixture("layout.hex");
  ASSERT_FALSE(golden.isEmpty());
  CDrawDoc written;
  FillPage(written);
  EXPECT_EQ(testsupport::ToHex(written.SaveToBytes()), testsupport::ToHex(golden));

  CDrawDoc doc;
  doc.LoadFromBytes(golden);
  EXPECT_EQ(doc.GetGrid(), 1);
  EXPECT_EQ(doc.GetPageColour(), MakeRgb(230, 231, 232));
  EXPECT_EQ(doc.GetSecondColour(), MakeRgb(205, 205, 205));
  EXPECT_EQ(doc.GetPageSize(), QSize(1024, 1200));

  std::vector<CDevice*> devices;
  doc.GetDeviceList().GetDevices(devices);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->GetDeviceId(), QStringLiteral("0221"));
  EXPECT_EQ(devices[0]->GetName(), QStringLiteral("冷库一号"));
  EXPECT_EQ(devices[0]->GetAreaId(), 3);
  EXPECT_EQ(devices[0]->GetSerialPort(), 2);
  EXPECT_EQ(devices[1]->GetDeviceId(), QStringLiteral("075"));
  EXPECT_EQ(devices[1]->GetTypeCode(), DEVICE_TYPE_QX2450);
  EXPECT_EQ(devices[1]->GetCommunicateMode(), CDevice::kCommNetwork);
  EXPECT_EQ(devices[1]->GetNetAddress(), QStringLiteral("10.1.2.3"));
  EXPECT_EQ(devices[1]->GetNetPort(), 4001);
  EXPECT_EQ(devices[1]->GetUnifySave(), 0);
  EXPECT_EQ(devices[1]->GetSaveInterval(), 600);

  std::vector<CChannel*> channels;
  doc.GetDeviceList().GetAllChannels(channels);
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(typeid(*channels[0]), typeid(CChannelQX530_TH));
  EXPECT_EQ(typeid(*channels[1]), typeid(CChannelQX530TH));
  EXPECT_EQ(typeid(*channels[2]), typeid(CChannelQX2450));
  EXPECT_EQ(channels[0]->GetRect(), Rect(-400, 300, -250, 220));
  EXPECT_EQ(channels[0]->IsSelected(), 1);  // selected when saved, selected again
  EXPECT_EQ(channels[1]->IsSelected(), 0);
  EXPECT_EQ(channels[1]->IsTransparent(), 1);
  EXPECT_EQ(channels[1]->GetNameFont().GetLogFont().faceName, QStringLiteral("Microsoft Sans S"));
  EXPECT_EQ(channels[1]->GetNameFont().GetLogFont().height, 20);
  EXPECT_EQ(channels[2]->GetName(), QStringLiteral("Collector B-CH01"));
  EXPECT_EQ(static_cast<CChannelQX2450*>(channels[2])->GetInputRangeCode(), QStringLiteral("07"));
  EXPECT_EQ(channels[2]->IsShowHumi(), 0);
  for (CChannel* channel : channels) {
    EXPECT_EQ(channel->GetDocument(), static_cast<IDrawDocument*>(&doc));
    EXPECT_NE(channel->GetDevice(), nullptr);
    EXPECT_EQ(channel->GetBackColor(), CChannel::kLoadedFillColour);
  }

  // The picture comes back with its own pixels, rendered at the stored 800 x 600.
  const CDocImage& image = doc.GetImage();
  ASSERT_TRUE(image.HasPicture());
  EXPECT_EQ(image.GetOriginalSize(), QSize(4, 3));
  EXPECT_EQ(image.GetPicture().pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.GetPicture().pixel(3, 2), qRgb(255, 255, 0));
  EXPECT_EQ(image.GetRenderedSize(), QSize(800, 600));
  EXPECT_EQ(image.GetRendered().pixel(100, 100), qRgb(255, 0, 0));

  EXPECT_EQ(testsupport::ToHex(doc.SaveToBytes()), testsupport::ToHex(Fixture("layout_loaded.hex")));
}

TEST_F(LayoutFileTest, BytesAfterTheBmpDataInsideThePictureCountAreIgnored) {
  CDrawDoc doc;
  doc.LoadFromBytes(Fixture("layout_slack.hex"));
  EXPECT_EQ(doc.GetImage().GetOriginalSize(), QSize(4, 3));
  EXPECT_EQ(doc.GetImage().GetRenderedSize(), QSize(800, 600));
  EXPECT_EQ(testsupport::ToHex(doc.SaveToBytes()), testsupport::ToHex(Fixture("layout_loaded.hex")));
}

TEST_F(LayoutFileTest, AFileCutAnywhereFailsCleanly) {
  const QByteArray golden = Fixture("layout.hex");
  ASSERT_FALSE(golden.isEmpty());
  for (qsizetype n = 1; n < golden.size(); ++n) {
    CDrawDoc doc;
    EXPECT_THROW(doc.LoadFromBytes(golden.left(n)), ArchiveException) << "cut at " << n;
  }
  // Through the file: the page is not opened and the file is left as it was.
  testsupport::ProgramFolder folder;
  ASSERT_TRUE(QDir().mkpath(GetConfigPath()));
  for (const qsizetype n : {qsizetype(4), qsizetype(21), golden.size() / 2, golden.size() - 1}) {
    ASSERT_TRUE(WriteFile(AreaLayoutPath(QStringLiteral("库A")), golden.left(n)));
    QString error;
    EXPECT_EQ(OpenAreaDocument(QStringLiteral("库A"), &error), nullptr) << n;
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(AreaLayoutPath(QStringLiteral("库A"))), golden.left(n));
  }
}

TEST_F(LayoutFileTest, DamagedCountsAndClassesFailCleanly) {
  const QByteArray golden = Fixture("layout.hex");
  struct Case {
    const char* what;
    qsizetype offset;
    QByteArray bytes;
  };
  // The picture part is the last 106 bytes: has-picture, count, 90 BMP bytes, rendered size.
  const qsizetype pictureCount = golden.size() - 106 + 4;
  const Case cases[] = {
      {"device count far beyond the file", 20, QByteArray::fromHex("ffff")},
      {"unknown device class", 28, QByteArray("CDevicX")},
      {"picture count beyond the file", pictureCount, QByteArray::fromHex("ffffff7f")},
      {"negative picture count", pictureCount, QByteArray::fromHex("feffffff")},
  };
  for (const Case& c : cases) {
    QByteArray damaged = golden;
    damaged.replace(c.offset, c.bytes.size(), c.bytes);
    CDrawDoc doc;
    EXPECT_THROW(doc.LoadFromBytes(damaged), ArchiveException) << c.what;
  }
}

TEST_F(LayoutFileTest, PageIsNeverSmallerThanTheScreen) {
  EXPECT_EQ(CDrawDoc().GetPageSize(), QSize(800, 1200));  // new page: screen width, twice its height
  struct Case {
    QSize stored, opened;
  };
  const Case cases[] = {{{700, 500}, {800, 600}}, {{1000, 1000}, {1000, 1000}}, {{900, 400}, {900, 600}},
                        {{-5, 0}, {800, 600}}};
  for (const Case& c : cases) {
    CDrawDoc saved;
    saved.SetPageSize(c.stored);
    CDrawDoc doc;
    doc.LoadFromBytes(saved.SaveToBytes());
    EXPECT_EQ(doc.GetPageSize(), c.opened) << c.stored.width() << "x" << c.stored.height();
  }
}

TEST_F(LayoutFileTest, NoPictureWritesHasPictureZeroAndNothingAfter) {
  CDrawDoc doc;
  FillPage(doc);
  doc.GetImage().Clear();
  Archive layout;
  doc.SerializeLayout(layout);
  EXPECT_EQ(testsupport::ToHex(doc.SaveToBytes()), testsupport::ToHex(layout.Data() + QByteArray(4, '\0')));
  CDrawDoc loaded;
  loaded.LoadFromBytes(doc.SaveToBytes());
  EXPECT_FALSE(loaded.GetImage().HasPicture());
  EXPECT_FALSE(loaded.GetImage().HasRendered());
}

TEST_F(LayoutFileTest, OnlyAnAdministratorsChangeMarksTheDocument) {
  CDrawDoc doc;
  doc.SetPathName(QStringLiteral("/x/Config/库A"));
  EXPECT_EQ(doc.GetTitle(), QStringLiteral("库A"));
  QStringList titles;
  QObject::connect(&doc, &CDrawDoc::TitleChanged, [&](const QString& t) { titles << t; });

  for (int type : {kUserNobody, kUserOperator}) {
    FixedUser user(type);
    SetLayoutHooks({&user});
    doc.SetModifiedFlag(true);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetTitle(), QStringLiteral("库A"));
  }
  FixedUser admin(kUserAdministrator);
  SetLayoutHooks({&admin});
  doc.SetModifiedFlag(true);
  doc.SetModifiedFlag(true);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(doc.GetTitle(), QStringLiteral("库A*"));
  EXPECT_EQ(titles, QStringList{QStringLiteral("库A*")});
  // Clearing leaves the title; marking again does not add a second "*".
  doc.SetModifiedFlag(false);
  EXPECT_EQ(doc.GetTitle(), QStringLiteral("库A*"));
  doc.SetModifiedFlag(true);
  EXPECT_EQ(doc.GetTitle(), QStringLiteral("库A*"));
}

TEST_F(LayoutFileTest, SaveWritesTheLayoutFileAndItsConfigBackupCopy) {
  testsupport::ProgramFolder folder;
  FixedUser admin(kUserAdministrator);
  SetLayoutHooks({&admin});
  auto doc = OpenAreaDocument(QStringLiteral("库A"));  // no file yet: a new page
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetPathName(), GetConfigPath() + QStringLiteral("/库A"));
  EXPECT_EQ(doc->GetAreaName(), QStringLiteral("库A"));
  FillPage(*doc);
  doc->SetModifiedFlag(true);
  ASSERT_TRUE(SaveAreaDocument(*doc));
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->GetTitle(), QStringLiteral("库A"));
  const QByteArray saved = ReadFile(GetConfigPath() + QStringLiteral("/库A"));
  EXPECT_EQ(saved, doc->SaveToBytes());
  EXPECT_EQ(ReadFile(GetConfigPath() + QStringLiteral("/ConfigBackup/库A")), saved);
  EXPECT_EQ(AreaLayoutBackupPath(QStringLiteral("库A")), GetConfigPath() + QStringLiteral("/ConfigBackup/库A"));
  // No temporary file is left beside either copy.
  EXPECT_EQ(QDir(GetConfigPath()).entryList(QDir::Files), QStringList{QStringLiteral("库A")});
  EXPECT_EQ(QDir(GetConfigPath() + QStringLiteral("/ConfigBackup")).entryList(QDir::Files),
            QStringList{QStringLiteral("库A")});

  auto reopened = OpenAreaDocument(QStringLiteral("库A"));
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->GetDeviceList().GetCount(), 2);
  EXPECT_EQ(reopened->GetImage().GetRenderedSize(), QSize(800, 600));

  // A failed main save returns false and leaves the backup copy alone.
  ASSERT_TRUE(QFile::remove(GetConfigPath() + QStringLiteral("/库A")));
  ASSERT_TRUE(QDir().mkdir(GetConfigPath() + QStringLiteral("/库A")));
  reopened->GetDeviceList().DeleteAll();
  EXPECT_FALSE(reopened->DoFileSave());
  EXPECT_EQ(ReadFile(GetConfigPath() + QStringLiteral("/ConfigBackup/库A")), saved);
}

TEST_F(LayoutFileTest, AreaLayoutFilesOpenOnlyForSafeNamesAndReadableFiles) {
  testsupport::ProgramFolder folder;
  for (const QString& name : {QString(), QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral(".."),
                              QStringLiteral("x..y"), QStringLiteral("库\nA"), QStringLiteral("\t")}) {
    EXPECT_FALSE(IsSafeAreaName(name)) << name.toStdString();
    EXPECT_TRUE(AreaLayoutPath(name).isEmpty());
    EXPECT_EQ(OpenAreaDocument(name), nullptr);
  }
  EXPECT_TRUE(IsSafeAreaName(QStringLiteral("1号库 (东)")));
  EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("a"))));

  // A zero-byte file is a new page.
  ASSERT_TRUE(QDir().mkpath(GetConfigPath()));
  ASSERT_TRUE(WriteFile(AreaLayoutPath(QStringLiteral("空")), QByteArray()));
  auto empty = OpenAreaDocument(QStringLiteral("空"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetDeviceList().GetCount(), 0);
  EXPECT_EQ(empty->GetPageSize(), QSize(800, 1200));
  EXPECT_EQ(empty->GetTitle(), QStringLiteral("空"));

  // Garbage and a folder in the file's place are not opened.
  ASSERT_TRUE(WriteFile(AreaLayoutPath(QStringLiteral("坏")), QByteArray("not a layout file")));
  EXPECT_EQ(OpenAreaDocument(QStringLiteral("坏")), nullptr);
  ASSERT_TRUE(QDir().mkdir(AreaLayoutPath(QStringLiteral("目录"))));
  EXPECT_EQ(OpenAreaDocument(QStringLiteral("目录")), nullptr);
}

}  // namespace
