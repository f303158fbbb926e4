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

#include "platform/prompt.h"
#include "tests/support/file_modes.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <typeinfo>

using platform::Archive;
using platform::ArchiveException;
using platform::Rect;

namespace {

// Reads a fixture kept as hex text and turns it into the raw bytes. If the file can't be opened
// the result is empty, which is why tests that cut or patch the bytes first assert that they got
// something: a loop over the cuts of an empty array would run zero times and pass.
QByteArray Fixture(const char* name) {
  QFile f(QStringLiteral(ORV_FIXTURES_DIR "/") + QString::fromLatin1(name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return testsupport::Hex(f.readAll().toStdString());
}

// A missing file and an empty one both give an empty array, so a test that must tell them apart
// asks QFile::exists as well.
QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for write truncates what was there but doesn't create folders, so tests call mkpath
// first. Writing an empty array succeeds and leaves a zero-byte file, a case several tests need.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Stands in for the logged-in user. Tests put its address into the hooks, so it must outlive the
// calls that ask for the user type.
class FixedUser : public ILayoutUsers {
 public:
  explicit FixedUser(int type) : type_(type) {}
  int GetCurrentUserType() const override { return type_; }
  int type_;
};

class LayoutFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Loading a page creates devices and channels from class names held in the file, so the model
    // classes are registered before any test runs.
    RegisterModelClasses();
    // The page-size tests are worked out from this screen: a new page is 800 x 1200, and a stored
    // side below 800 or 600 is raised when read.
    SetLayoutScreenSize(QSize(800, 600));
    SetLayoutHooks({});
  }
  void TearDown() override {
    // Screen size and hooks outlive a single test, so both are put back. A FixedUser local to the
    // test body is already destroyed here, and the reset drops its address.
    SetLayoutScreenSize(QSize());
    SetLayoutHooks({});
  }

  // The page of the fixtures: two devices, channels of three classes, a 4 x 3 background picture
  // rendered at 800 x 600.
  void FillPage(CDrawDoc& doc) {
    // The order of the calls below matters: the bytes are compared with a fixture that holds these
    // devices and channels in this sequence. The objects are not deleted here; each is passed on
    // through AddChannel or AddDevice.
    doc.SetPageSize(QSize(1024, 1200));
    auto* a = new CDeviceQX530_TH(DEVICE_TYPE_QX530_TH, QStringLiteral("21"), QStringLiteral("冷库一号"), 3);
    a->SetSerialPort(2);
    // Tiles use coordinates with y pointing up, so the top (300) is larger than the bottom (220).
    // This one is 150 wide and 80 high.
    auto* first = new CChannelQX530_TH(Rect(-400, 300, -250, 220), 1, QStringLiteral("冷库一号-CH01"), a);
    first->Select(1);
    a->AddChannel(first);
    auto* second = new CChannelQX530TH(Rect(-240, 300, -90, 220), 2, QStringLiteral("冷库一号-CH02"), a);
    second->SetTransparent(1);
    DLogFont longFace = second->GetNameFont().GetLogFont();
    // Deliberately too long for the stored face name: of these 29 characters the first 16,
    // "Microsoft Sans S", come back after loading.
    longFace.faceName = QStringLiteral("Microsoft Sans Serif Extended");
    longFace.height = 20;
    second->GetNameFont().SetLogFont(longFace);
    a->AddChannel(second);

    auto* b = new CDeviceQX2450(DEVICE_TYPE_QX2450, QStringLiteral("5"), QStringLiteral("Collector B"), 3);
    // The second device gets values that differ from the first one's setup, so the network, saving
    // and range fields are each seen to survive the round trip.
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

    // Twelve pixels of mostly different colours, so swapped channels, flipped rows or shifted
    // columns would show up in the byte comparison.
    QImage picture(4, 3, QImage::Format_RGB32);
    const QRgb pixels[3][4] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)},
                               {qRgb(10, 20, 30), qRgb(40, 50, 60), qRgb(70, 80, 90), qRgb(100, 110, 120)},
                               {qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(200, 100, 50), qRgb(255, 255, 0)}};
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) picture.setPixel(x, y, pixels[y][x]);
    }
    // BMP headers have fields for the resolution, and QImage's default follows the screen of the
    // machine. Fixed values keep that difference out of the byte comparison.
    picture.setDotsPerMeterX(3780);
    picture.setDotsPerMeterY(3780);
    const QString file = dir.filePath(QStringLiteral("picture.png"));
    // A failed ASSERT leaves FillPage only, not the test that called it, and it needs a void
    // function. PNG is lossless, so the pixels reach the document unchanged.
    ASSERT_TRUE(picture.save(file));
    ASSERT_EQ(doc.GetImage().LoadFromFile(file), 1);
    // The rendered size is part of the saved page, so it has to be set before the bytes are
    // compared.
    doc.GetImage().Render(800, 600);
  }

  // Holds picture.png for FillPage and is removed together with the fixture object.
  QTemporaryDir dir;
};

// Checks both directions on their own: the built page must give the golden bytes, and the golden
// bytes must give the fields. A mistake made the same way in writing and reading would pass a
// plain round trip but not this test.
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
  // The id is longer than the number given to the constructor: "21" comes back as "0221" and "5"
  // as "075", so a prefix that differs between the two device types stands in front.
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
  // The channels come device by device in stored order, so indexes 0 and 1 belong to the first
  // device and 2 to the second.
  doc.GetDeviceList().GetAllChannels(channels);
  ASSERT_EQ(channels.size(), 3u);
  // Compares the dynamic class, since a loader that created the wrong subclass could still return
  // the right base fields. CChannelQX530_TH and CChannelQX530TH are two separate classes whose
  // names differ by one underscore.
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
  // The downcast relies on the class checked through typeid above.
  EXPECT_EQ(static_cast<CChannelQX2450*>(channels[2])->GetInputRangeCode(), QStringLiteral("07"));
  EXPECT_EQ(channels[2]->IsShowHumi(), 0);
  for (CChannel* channel : channels) {
    // The links to the page and the device are pointers, which a file can't carry, so loading has
    // to set them again. The fill colour is likewise expected to be the one for loaded channels.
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
  // Scaling 4 x 3 to 800 x 600 turns each source pixel into a block of 200 x 200. Point (100, 100)
  // is the middle of the first block, away from blended edges, and so has the red of pixel (0, 0).
  EXPECT_EQ(image.GetRendered().pixel(100, 100), qRgb(255, 0, 0));

  // A page that was loaded and saved again is held against its own fixture, not against
  // layout.hex.
  EXPECT_EQ(testsupport::ToHex(doc.SaveToBytes()), testsupport::ToHex(Fixture("layout_loaded.hex")));
}

// The expected bytes are those of the fixture without the extra data, so the surplus is dropped on
// the next save and not carried along.
TEST_F(LayoutFileTest, BytesAfterTheBmpDataInsideThePictureCountAreIgnored) {
  CDrawDoc doc;
  doc.LoadFromBytes(Fixture("layout_slack.hex"));
  EXPECT_EQ(doc.GetImage().GetOriginalSize(), QSize(4, 3));
  EXPECT_EQ(doc.GetImage().GetRenderedSize(), QSize(800, 600));
  EXPECT_EQ(testsupport::ToHex(doc.SaveToBytes()), testsupport::ToHex(Fixture("layout_loaded.hex")));
}

TEST_F(LayoutFileTest, HugeCoordinatesAndPageSizesAreCutWhereTheyAreRead) {
  QByteArray bytes = Fixture("layout_loaded.hex");
  // Guards the hard-coded offset: if the record layout or the fixture moves, this stops the test
  // before it patches some other field.
  ASSERT_EQ(uint8_t(bytes[0xA4]), 0xFF);  // the high byte of the first tile's right edge (-250)
  bytes[0xA4] = 0x7F;                       // now 0x7fffff06
  // The width is a little-endian 32-bit value at offset 12, so its top byte is at 12 + 3. 1024 is
  // 0x00000400 and becomes 0x7f000400.
  bytes[12 + 3] = 0x7F;                     // page width 0x7f000400
  CDrawDoc doc;
  doc.LoadFromBytes(bytes);
  EXPECT_EQ(doc.GetPageSize(), QSize(CDrawDoc::kMaxPageSide, 1200));
  std::vector<CChannel*> channels;
  doc.GetDeviceList().GetAllChannels(channels);
  ASSERT_EQ(channels.size(), 3u);
  // Only the damaged edge is cut; the other three keep their values. Uncut, the width would be
  // 2147483398 + 400 = 2147483798, more than an int can hold (2147483647).
  EXPECT_EQ(channels[0]->GetRect(), Rect(-400, 300, CDrawObj::kMaxCoordinate, 220));
  EXPECT_EQ(channels[0]->GetWidth(), CDrawObj::kMaxCoordinate + 400);
  EXPECT_EQ(channels[0]->GetHeight(), 80);

  // Every tile paints (the sizes stay inside int).
  QImage image(400, 300, QImage::Format_RGB32);
  QPainter painter(&image);
  // Puts the origin in the middle of the image and turns y upwards to match the tile coordinates.
  // Nothing is compared afterwards; the drawing just has to run through.
  painter.translate(200, 150);
  painter.scale(1, -1);
  for (CChannel* channel : channels) channel->Draw(painter);
}

TEST_F(LayoutFileTest, ASmallFileWhosePictureClaimsAHugeSizeOpensWithoutAPicture) {
  // A page without devices whose picture part holds a 58-byte BMP claiming 8192 x 8192 pixels at
  // 32 bits (a 256 MB image): 96 bytes in all.
  CDrawDoc empty;
  QByteArray bytes = empty.SaveToBytes();
  // A page without a picture ends in a four-byte zero flag. Cutting it off leaves the 22 bytes of
  // layout, to which a picture part made by hand is added.
  bytes.chop(4);  // "no picture"
  QImage one(1, 1, QImage::Format_ARGB32);
  one.fill(Qt::red);
  // One pixel at 32 bits gives 54 bytes of headers and 4 of pixel data, the 58 bytes named above.
  QByteArray bmp = CDocImage::EncodeBmp(one);
  const int32_t side = 8192;
  // In a BMP file the width is at offset 18 and the height at 22. Only these change, so the
  // headers promise 8192 x 8192 x 4 = 268435456 bytes while 4 are present.
  bmp.replace(18, 4, QByteArray(reinterpret_cast<const char*>(&side), 4));
  bmp.replace(22, 4, QByteArray(reinterpret_cast<const char*>(&side), 4));
  Archive picture;
  // Same order as a saved page: has-picture flag, byte count, BMP bytes, rendered size. The count
  // is true here; only the size inside the BMP is not.
  picture << int32_t(1) << int32_t(bmp.size());
  picture.Write(bmp.constData(), static_cast<size_t>(bmp.size()));
  picture << int32_t(800) << int32_t(600);
  bytes += picture.Data();
  // 22 bytes of layout + 4 for the flag + 4 for the count + 58 of BMP + 8 for the rendered size.
  ASSERT_EQ(bytes.size(), 96);
  EXPECT_FALSE(CDocImage::HoldsItsPixels(bmp));

  CDrawDoc doc;
  // Unlike a wrong byte count, which throws, a picture that can't be used is left out and the rest
  // of the page opens.
  EXPECT_NO_THROW(doc.LoadFromBytes(bytes));
  EXPECT_FALSE(doc.GetImage().HasPicture());
  EXPECT_FALSE(doc.GetImage().HasRendered());
}

TEST_F(LayoutFileTest, AFileCutAnywhereFailsCleanly) {
  const QByteArray golden = Fixture("layout.hex");
  ASSERT_FALSE(golden.isEmpty());
  // Starts at 1 because an empty file counts as a new page, not as a cut one. The last round lacks
  // a single byte of the rendered size and must still throw.
  for (qsizetype n = 1; n < golden.size(); ++n) {
    CDrawDoc doc;
    EXPECT_THROW(doc.LoadFromBytes(golden.left(n)), ArchiveException) << "cut at " << n;
  }
  // Through the file: the page is not opened and the file is left as it was.
  testsupport::ProgramFolder folder;
  // GetConfigPath points into the ProgramFolder above, so that object has to exist first.
  ASSERT_TRUE(QDir().mkpath(GetConfigPath()));
  // A sample of the cuts, as each one goes through the disk: inside the header, between the two
  // bytes of the device count at offset 20, in the middle, and one byte short. There is no backup
  // copy, so opening has nothing to fall back on.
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
  // Values are little-endian: "ffffff7f" is 0x7fffffff and "feffffff" is -2. "CDevicX" overwrites
  // the first seven letters of the first device's class name.
  const Case cases[] = {
      {"device count far beyond the file", 20, QByteArray::fromHex("ffff")},
      {"unknown device class", 28, QByteArray("CDevicX")},
      {"picture count beyond the file", pictureCount, QByteArray::fromHex("ffffff7f")},
      {"negative picture count", pictureCount, QByteArray::fromHex("feffffff")},
  };
  for (const Case& c : cases) {
    QByteArray damaged = golden;
    // Replaces the same number of bytes, so the length and all later offsets stay as they were and
    // just the one field is wrong.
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
  // Width and height are raised separately: 900 x 400 opens as 900 x 600. The lower limit for a
  // stored page is one screen height, not the two that a new page gets.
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
  // Takes the picture away but keeps devices and channels, so the layout part is a full one.
  doc.GetImage().Clear();
  Archive layout;
  doc.SerializeLayout(layout);
  // SerializeLayout writes all that comes before the picture. The saved page must be exactly that
  // plus four zero bytes, with no count and no rendered size.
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

  // For these users the call has no effect at all: neither flag nor title changes, and no signal
  // is sent, as the list of titles shows further down.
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
  // The second call finds the page already marked; it must neither add another "*" nor send
  // TitleChanged again.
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
  // A successful save removes the "*", which clearing the flag alone does not do.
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
  // A folder under the file's name makes the main save fail without touching access rights.
  ASSERT_TRUE(QDir().mkdir(GetConfigPath() + QStringLiteral("/库A")));
  // Makes the page differ from what was saved before, so a backup written in spite of the failure
  // would be noticed.
  reopened->GetDeviceList().DeleteAll();
  EXPECT_FALSE(reopened->DoFileSave());
  EXPECT_EQ(ReadFile(GetConfigPath() + QStringLiteral("/ConfigBackup/库A")), saved);
}

TEST_F(LayoutFileTest, AreaLayoutFilesOpenOnlyForSafeNamesAndReadableFiles) {
  testsupport::ProgramFolder folder;
  // Refused are the empty name, both kinds of slash, ".." even inside a longer name, and control
  // characters. For these AreaLayoutPath gives an empty path, so no file outside the Config folder
  // can be reached through an area name.
  for (const QString& name : {QString(), QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral(".."),
                              QStringLiteral("x..y"), QStringLiteral("库\nA"), QStringLiteral("\t")}) {
    EXPECT_FALSE(IsSafeAreaName(name)) << name.toStdString();
    EXPECT_TRUE(AreaLayoutPath(name).isEmpty());
    EXPECT_EQ(OpenAreaDocument(name), nullptr);
  }
  // Digits, spaces, brackets and Chinese characters are allowed.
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

// Each copy of an area's layout as the test leaves it before the page opens.
enum class Copy { kMissing, kEmpty, kGood, kGarbage, kCut, kNoRights };

// One row of the table below: the state of both copies and the expected result. kMain and
// kRecovered say which copy the page came from, kNewPage is an empty page, and kRefused means that
// no document is returned.
struct DOpenCase {
  const char* what;
  Copy main;
  Copy backup;
  enum { kMain, kRecovered, kNewPage, kRefused } outcome;
};

// The rule behind the rows: a good main file wins whatever the copy is like; otherwise a good copy
// is used. If neither is good, a new page is given only when both are empty or missing. As soon as
// one of them is damaged or unreadable, opening is refused, since an empty page could then be
// saved over content that might still be rescued.
const DOpenCase kOpenCases[] = {
    {"good file, damaged copy", Copy::kGood, Copy::kGarbage, DOpenCase::kMain},
    {"good file, no copy", Copy::kGood, Copy::kMissing, DOpenCase::kMain},
    {"damaged file, good copy", Copy::kGarbage, Copy::kGood, DOpenCase::kRecovered},
    {"cut file, good copy", Copy::kCut, Copy::kGood, DOpenCase::kRecovered},
    {"empty file, good copy", Copy::kEmpty, Copy::kGood, DOpenCase::kRecovered},
    {"no file, good copy", Copy::kMissing, Copy::kGood, DOpenCase::kRecovered},
    {"file without read rights, good copy", Copy::kNoRights, Copy::kGood, DOpenCase::kRecovered},
    {"empty file, empty copy", Copy::kEmpty, Copy::kEmpty, DOpenCase::kNewPage},
    {"empty file, no copy", Copy::kEmpty, Copy::kMissing, DOpenCase::kNewPage},
    {"no file, empty copy", Copy::kMissing, Copy::kEmpty, DOpenCase::kNewPage},
    {"damaged file, no copy", Copy::kGarbage, Copy::kMissing, DOpenCase::kRefused},
    {"damaged file, empty copy", Copy::kGarbage, Copy::kEmpty, DOpenCase::kRefused},
    {"damaged file, cut copy", Copy::kGarbage, Copy::kCut, DOpenCase::kRefused},
    {"empty file, damaged copy", Copy::kEmpty, Copy::kGarbage, DOpenCase::kRefused},
    {"cut file, copy without read rights", Copy::kCut, Copy::kNoRights, DOpenCase::kRefused},
};

TEST_F(LayoutFileTest, OpeningDecidesBetweenTheFileAndItsBackupCopy) {
  const QByteArray golden = Fixture("layout.hex");
  ASSERT_FALSE(golden.isEmpty());
  testsupport::ProgramFolder folder;
  const QString area = QStringLiteral("库A");
  const QString mainPath = folder.file(QStringLiteral("Config/库A"));
  const QString backupPath = folder.file(QStringLiteral("Config/ConfigBackup/库A"));
  // Leaves the copy at `path` and returns its bytes.
  const auto place = [&](const QString& path, Copy copy) {
    // Removes what the previous row left, so that kMissing really is missing and a new file starts
    // with default rights.
    QFile::remove(path);
    QByteArray bytes;
    switch (copy) {
      case Copy::kMissing: return bytes;
      case Copy::kEmpty: break;
      case Copy::kGood: bytes = golden; break;
      case Copy::kGarbage: bytes = QByteArray("not a layout file"); break;
      case Copy::kCut: bytes = golden.left(golden.size() / 2); break;
      case Copy::kNoRights: bytes = golden; break;
    }
    EXPECT_TRUE(WriteFile(path, bytes));
    // Rights are taken away after writing. The bytes returned are still the full content, for the
    // comparison after opening.
    if (copy == Copy::kNoRights) EXPECT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));
    return bytes;
  };
  testsupport::FileModesApply modes;
  for (const DOpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("Config/ConfigBackup"))));
    const QByteArray mainBefore = place(mainPath, c.main);
    const QByteArray backupBefore = place(backupPath, c.backup);
    // Empty and missing copies both return no bytes from place, so their existence is recorded
    // separately.
    const bool mainExisted = QFile::exists(mainPath);
    const bool backupExisted = QFile::exists(backupPath);

    QString error;
    // Starts with the opposite of the usual answer, so OpenAreaDocument has to set it to false
    // itself.
    bool recovered = true;
    auto doc = OpenAreaDocument(area, &error, &recovered);

    switch (c.outcome) {
      case DOpenCase::kMain:
      case DOpenCase::kRecovered:
        ASSERT_NE(doc, nullptr) << error.toStdString();
        EXPECT_EQ(recovered, c.outcome == DOpenCase::kRecovered);
        EXPECT_EQ(doc->GetDeviceList().GetCount(), 2);
        // Also holds for a recovered page: it takes the path of the main file, not of the copy it
        // was read from, so its next save goes to the main file.
        EXPECT_EQ(doc->GetPathName(), mainPath);
        EXPECT_EQ(doc->GetTitle(), area);
        EXPECT_FALSE(doc->IsModified());
        break;
      case DOpenCase::kNewPage:
        ASSERT_NE(doc, nullptr) << error.toStdString();
        EXPECT_FALSE(recovered);
        EXPECT_EQ(doc->GetDeviceList().GetCount(), 0);
        EXPECT_EQ(doc->GetPathName(), mainPath);
        break;
      case DOpenCase::kRefused:
        EXPECT_EQ(doc, nullptr);
        EXPECT_FALSE(recovered);
        // The reason names each file.
        EXPECT_TRUE(error.contains(mainPath)) << error.toStdString();
        EXPECT_TRUE(error.contains(backupPath)) << error.toStdString();
        break;
    }
    // Opening writes nothing: both files are as they were.
    EXPECT_EQ(QFile::exists(mainPath), mainExisted);
    EXPECT_EQ(QFile::exists(backupPath), backupExisted);
    // Gives back the right to read; otherwise ReadFile would return nothing for a kNoRights copy
    // and the comparison would fail. For a missing file the call simply fails.
    QFile::setPermissions(mainPath, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(backupPath, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(ReadFile(mainPath), mainBefore);
    EXPECT_EQ(ReadFile(backupPath), backupBefore);
  }
}

TEST_F(LayoutFileTest, RecoveredPageWritesTheFileAgainOnItsFirstSave) {
  const QByteArray golden = Fixture("layout.hex");
  testsupport::ProgramFolder folder;
  ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("Config/ConfigBackup"))));
  ASSERT_TRUE(WriteFile(folder.file(QStringLiteral("Config/库A")), QByteArray()));
  ASSERT_TRUE(WriteFile(folder.file(QStringLiteral("Config/ConfigBackup/库A")), golden));
  bool recovered = false;
  auto doc = OpenAreaDocument(QStringLiteral("库A"), nullptr, &recovered);
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(doc->GetDeviceList().GetCount(), 2);
  // The page was never marked as modified, yet the save must write both files. The copy may be
  // replaced here because the page holds the content that came from it.
  ASSERT_TRUE(doc->DoFileSave(CDrawDoc::SaveMode::kQuiet));
  EXPECT_EQ(ReadFile(folder.file(QStringLiteral("Config/库A"))), doc->SaveToBytes());
  EXPECT_EQ(ReadFile(folder.file(QStringLiteral("Config/ConfigBackup/库A"))), doc->SaveToBytes());
  EXPECT_EQ(LayoutRecoveredText(QStringLiteral("库A")), QStringLiteral("库A: 布局文件损坏, 已从备份恢复"));
}

TEST_F(LayoutFileTest, PageFromAnEmptyFileKeepsANonEmptyBackupUntilItIsChanged) {
  const QByteArray golden = Fixture("layout.hex");
  testsupport::ProgramFolder folder;
  // Needed for the second half: for any user but an administrator, SetModifiedFlag(true) would
  // leave the page unmodified and the copy would stay.
  FixedUser admin(kUserAdministrator);
  SetLayoutHooks({&admin});
  const QString mainPath = folder.file(QStringLiteral("Config/库A"));
  const QString backupPath = folder.file(QStringLiteral("Config/ConfigBackup/库A"));
  ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("Config/ConfigBackup"))));
  ASSERT_TRUE(WriteFile(mainPath, QByteArray()));

  // The file read directly (no decision between the copies), and a copy with content that
  // appeared meanwhile: the page's saves write the file and keep the copy.
  CDrawDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(mainPath));
  ASSERT_TRUE(WriteFile(backupPath, golden));
  // The page is still empty and unchanged. Copying it over the backup would replace two devices
  // with nothing, so only the main file is written.
  ASSERT_TRUE(doc.DoFileSave(CDrawDoc::SaveMode::kQuiet));
  EXPECT_EQ(ReadFile(mainPath), doc.SaveToBytes());
  EXPECT_EQ(ReadFile(backupPath), golden);
  // Once the user has changed the page, the copy follows it.
  doc.SetModifiedFlag(true);
  ASSERT_TRUE(doc.DoFileSave(CDrawDoc::SaveMode::kQuiet));
  EXPECT_EQ(ReadFile(backupPath), doc.SaveToBytes());
}

TEST_F(LayoutFileTest, FailedSaveInAReadOnlyFolderIsShownAndKeepsThePageModified) {
  const QByteArray golden = Fixture("layout.hex");
  testsupport::ProgramFolder folder;
  FixedUser admin(kUserAdministrator);
  SetLayoutHooks({&admin});
  // Collects the message boxes, so their number, text and caption can be checked.
  platform::RecordingPrompt prompt;
  const QString config = folder.file(QStringLiteral("Config"));
  const QString backupFolder = folder.file(QStringLiteral("Config/ConfigBackup"));
  ASSERT_TRUE(QDir().mkpath(backupFolder));
  ASSERT_TRUE(WriteFile(config + QStringLiteral("/库A"), golden));
  ASSERT_TRUE(WriteFile(backupFolder + QStringLiteral("/库A"), golden));
  auto doc = OpenAreaDocument(QStringLiteral("库A"));
  ASSERT_NE(doc, nullptr);
  // Empties the page so that its bytes differ from the golden ones on disk; the comparisons below
  // can then tell a written file from an untouched one.
  doc->GetDeviceList().DeleteAll();
  doc->SetModifiedFlag(true);

  // failingFile is the one the box must name. saved is the result of DoFileSave, which depends on
  // the main file only: a backup that can't be written is reported but the save still counts.
  struct Case {
    const char* what;
    std::vector<QString> readOnly;
    QString failingFile;
    bool saved;
  };
  const Case cases[] = {
      {"read-only Config", {config}, config + QStringLiteral("/库A"), false},
      {"read-only Config and ConfigBackup", {config, backupFolder}, config + QStringLiteral("/库A"), false},
      {"read-only ConfigBackup only", {backupFolder}, backupFolder + QStringLiteral("/库A"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc->SetModifiedFlag(true);
    // Both files are put back before the folders become read-only, so each row starts from the
    // same content.
    ASSERT_TRUE(WriteFile(config + QStringLiteral("/库A"), golden));
    ASSERT_TRUE(WriteFile(backupFolder + QStringLiteral("/库A"), golden));
    prompt.Clear();
    bool result = false;
    {
      // The inner block limits the read-only state to the save, so the checks and the next row
      // work with normal rights.
      testsupport::ScopedModes modes(c.readOnly, testsupport::kReadOnlyFolder);
      testsupport::FileModesApply apply;
      result = doc->DoFileSave();
    }
    EXPECT_EQ(result, c.saved);
    // The page stays modified when the main file was not written, so the user can try again. A
    // failed backup alone clears the flag.
    EXPECT_EQ(doc->IsModified(), !c.saved);
    EXPECT_EQ(doc->GetTitle(), c.saved ? QStringLiteral("库A") : QStringLiteral("库A*"));
    // One box naming the file and the reason.
    ASSERT_EQ(prompt.Texts().size(), 1u);
    EXPECT_TRUE(prompt.Texts()[0].startsWith(QStringLiteral("保存配置失败!\n文件: ") + c.failingFile))
        << prompt.Texts()[0].toStdString();
    EXPECT_FALSE(prompt.Texts()[0].section(QStringLiteral("原因: "), 1).isEmpty());
    EXPECT_EQ(prompt.Captions()[0], QStringLiteral("保存配置"));
    EXPECT_TRUE(doc->GetSaveError().startsWith(c.failingFile));
    // What could not be written is as it was; what could, holds the page.
    EXPECT_EQ(ReadFile(backupFolder + QStringLiteral("/库A")), golden);
    EXPECT_EQ(ReadFile(config + QStringLiteral("/库A")), c.saved ? doc->SaveToBytes() : golden);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(config).entryList(QDir::Files), QStringList{QStringLiteral("库A")});
  }
  // Writable again: the save goes through quietly.
  prompt.Clear();
  // The last row cleared the flag, so the page is marked again before the final save. Its success
  // must also clear the error text left by the failed backup.
  doc->SetModifiedFlag(true);
  EXPECT_TRUE(doc->DoFileSave());
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_TRUE(doc->GetSaveError().isEmpty());
}

}  // namespace
