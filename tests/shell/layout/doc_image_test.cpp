// The background picture: loading, rendering at a size and its limits, the BMP encoding and the
// picture part of the layout file.

#include "shell/layout/doc_image.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using platform::Archive;
using platform::ArchiveException;

namespace {

// Each colour channel is worked out from the coordinates, so a flipped row, swapped channel or
// shifted column changes the value read back. Pixel (3, 2), for example, is red 120, green 140,
// blue 150. With alpha on, the alpha is 128 + x, which fits a byte only while the width is at most
// 128.
QImage Checker(int width, int height, bool alpha = false) {
  QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.setPixel(x, y, qRgba(x * 40 % 256, y * 70 % 256, (x + y) * 30 % 256, alpha ? 128 + x : 255));
    }
  }
  return image;
}

// Reads four bytes, lowest first. The casts through uint8_t stop a byte of 0x80 or more from being
// sign-extended, and the top byte is widened to uint32_t so that its shift by 24 cannot reach an
// int's sign bit.
uint32_t U32(const QByteArray& b, int at) {
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST(DocImage, LoadsAPictureFileAndRendersItAtItsOwnSize) {
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("p.png"));
  ASSERT_TRUE(Checker(5, 4).save(png));
  CDocImage image;
  EXPECT_EQ(image.GetOriginalSize(), QSize(0, 0));
  ASSERT_EQ(image.LoadFromFile(png), 1);
  EXPECT_EQ(image.GetOriginalSize(), QSize(5, 4));
  // Loading alone already leaves a rendered copy at the picture's own size; no call of Render is
  // needed first.
  EXPECT_EQ(image.GetRenderedSize(), QSize(5, 4));
  EXPECT_EQ(image.GetRendered().pixel(3, 2), Checker(5, 4).pixel(3, 2));

  // A file that is no picture is refused and the page keeps what it had.
  const QString text = dir.filePath(QStringLiteral("t.txt"));
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("no picture");
  // Closing flushes the text to disk, so the load below reads a real file of ten bytes and not an
  // empty one.
  f.close();
  EXPECT_EQ(image.LoadFromFile(text), 0);
  EXPECT_EQ(image.LoadFromFile(dir.filePath(QStringLiteral("missing.bmp"))), 0);
  EXPECT_EQ(image.GetOriginalSize(), QSize(5, 4));
  EXPECT_TRUE(image.HasRendered());
}

TEST(DocImage, RendersStretchedAndRefusesSizesItCannotHold) {
  CDocImage image;
  image.Render(100, 100);  // nothing without a picture
  EXPECT_FALSE(image.HasRendered());
  ASSERT_TRUE(image.LoadFromData(CDocImage::EncodeBmp(Checker(4, 3))));
  image.Render(800, 600);
  EXPECT_EQ(image.GetRenderedSize(), QSize(800, 600));
  // The middle of each source pixel's block keeps its colour (smooth scaling may move a level).
  const auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
  };
  // Stretching 4 x 3 to 800 x 600 turns each source pixel into a 200 x 200 block. (100, 100) is
  // the middle of the first block, and (700, 500) the middle of the block for source pixel (3, 2),
  // which starts at (600, 400).
  EXPECT_TRUE(near(image.GetRendered().pixel(100, 100), Checker(4, 3).pixel(0, 0)));
  EXPECT_TRUE(near(image.GetRendered().pixel(700, 500), Checker(4, 3).pixel(3, 2)));
  // An empty side, a negative side, one very long side and a huge area are each refused. The first
  // refusal also has to drop the 800 x 600 copy rendered above, while the source picture stays
  // loaded throughout.
  for (const QSize size : {QSize(0, 10), QSize(10, -1), QSize(40000, 10), QSize(20000, 20000)}) {
    image.Render(size.width(), size.height());
    EXPECT_FALSE(image.HasRendered()) << size.width() << "x" << size.height();
    EXPECT_TRUE(image.HasPicture());
  }
}

TEST(DocImage, BmpEncodingIs24BitOr32BitWithAlpha) {
  const QByteArray opaque = CDocImage::EncodeBmp(Checker(3, 2));
  ASSERT_EQ(opaque.size(), 54 + 2 * 12);  // rows of 9 bytes padded to 12
  EXPECT_EQ(opaque.left(2), QByteArray("BM"));
  // The fixed offsets are those of the BMP headers: file size at 2, start of the pixels at 10,
  // info header size at 14, bits per pixel at 28 and pixel byte count at 34. The last is 2 rows of
  // 12 bytes, 24.
  EXPECT_EQ(U32(opaque, 2), uint32_t(opaque.size()));
  EXPECT_EQ(U32(opaque, 10), 54u);
  EXPECT_EQ(U32(opaque, 14), 40u);
  EXPECT_EQ(uint8_t(opaque[28]), 24);
  EXPECT_EQ(U32(opaque, 34), 24u);
  // Bottom row first, blue-green-red.
  const QRgb bottomLeft = Checker(3, 2).pixel(0, 1);
  // The first stored pixel is (0, 1) of the picture, with blue 30 at byte 54, green 70 at 55 and
  // red 0 at 56.
  EXPECT_EQ(uint8_t(opaque[54]), qBlue(bottomLeft));
  EXPECT_EQ(uint8_t(opaque[56]), qRed(bottomLeft));
  EXPECT_EQ(CDocImage::DecodePicture(opaque).convertToFormat(QImage::Format_RGB32), Checker(3, 2));

  const QByteArray withAlpha = CDocImage::EncodeBmp(Checker(3, 2, true));
  // Three pixels of four bytes fill 12 bytes without padding, so the total equals that of the
  // 24-bit file and only the depth field tells the two apart.
  ASSERT_EQ(withAlpha.size(), 54 + 2 * 12);
  EXPECT_EQ(uint8_t(withAlpha[28]), 32);
  EXPECT_EQ(uint8_t(withAlpha[54 + 3]), qAlpha(Checker(3, 2, true).pixel(0, 1)));
}

TEST(DocImage, PicturePartRoundTripsAndRefusesBadCounts) {
  CDocImage image;
  ASSERT_TRUE(image.LoadFromData(CDocImage::EncodeBmp(Checker(4, 3))));
  // The rendered size differs from the picture's 4 x 3, so the size checked after loading must
  // have come from the archive.
  image.Render(40, 30);
  Archive out;
  image.Serialize(out);
  const QByteArray bytes = out.Data();
  CDocImage loaded;
  Archive in(bytes);
  loaded.Serialize(in);
  // Nothing left over means that reading consumes exactly what writing produced.
  EXPECT_EQ(in.BytesLeft(), 0u);
  EXPECT_EQ(loaded.GetRenderedSize(), QSize(40, 30));
  // QImage equality also compares the pixel format, so the decoded picture is converted before the
  // comparison.
  EXPECT_EQ(loaded.GetPicture().convertToFormat(QImage::Format_RGB32), Checker(4, 3));

  // Overwrites bytes 4 to 7, the picture's byte count, which follows a 32-bit flag. Each call
  // starts from a fresh copy, so the damage does not add up.
  const auto withCount = [&](int32_t count) {
    QByteArray b = bytes;
    b.replace(4, 4, QByteArray(reinterpret_cast<const char*>(&count), 4));
    return b;
  };
  // The count equal to the whole size is too large as well: flag and count take 8 bytes, so fewer
  // bytes than that remain to be read.
  for (const int32_t count : {int32_t(-1), int32_t(bytes.size()), int32_t(0x7fffffff)}) {
    CDocImage bad;
    Archive damaged(withCount(count));
    EXPECT_THROW(bad.Serialize(damaged), ArchiveException) << count;
  }
}

TEST(DocImage, BytesThatAreNoPictureLeaveThePageWithoutOne) {
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  // A BMP header that claims 100000 x 100000 pixels in a few bytes.
  QByteArray huge = CDocImage::EncodeBmp(Checker(2, 2));
  const int32_t side = 100000;
  // Width sits at byte 18 and height at byte 22. The header now claims ten thousand million
  // pixels, while the data still holds two rows of two.
  huge.replace(18, 4, QByteArray(reinterpret_cast<const char*>(&side), 4));
  huge.replace(22, 4, QByteArray(reinterpret_cast<const char*>(&side), 4));
  const Case cases[] = {{"text", QByteArray("hello, world")}, {"huge BMP header", huge}, {"nothing", QByteArray()}};
  for (const Case& c : cases) {
    Archive out;
    // The picture part written by hand: a flag of 1, the byte count, the bytes themselves, then
    // the rendered width and height.
    out << int32_t(1) << int32_t(c.bytes.size());
    out.Write(c.bytes.constData(), static_cast<size_t>(c.bytes.size()));
    out << int32_t(800) << int32_t(600);
    CDocImage image;
    Archive in(out.Data());
    // The count is right here and only the content is bad, so no exception may be thrown. The size
    // behind the bytes must still be read, or whatever follows in an archive would be read from
    // the wrong place.
    EXPECT_NO_THROW(image.Serialize(in)) << c.what;
    EXPECT_FALSE(image.HasRendered()) << c.what;
    EXPECT_EQ(in.BytesLeft(), 0u);
  }
}

// A picture whose header claims more pixels than its bytes can hold is refused before it is read.
TEST(DocImage, PicturesClaimingMorePixelsThanTheirBytesHoldAreRefused) {
  const QByteArray bmp = CDocImage::EncodeBmp(Checker(3, 2));  // 24 bits, rows of 12 bytes
  const auto withSize = [&](int32_t width, int32_t height, uint16_t bits = 24) {
    QByteArray b = bmp;
    b.replace(18, 4, QByteArray(reinterpret_cast<const char*>(&width), 4));
    b.replace(22, 4, QByteArray(reinterpret_cast<const char*>(&height), 4));
    b.replace(28, 2, QByteArray(reinterpret_cast<const char*>(&bits), 2));
    return b;
  };
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG is compressed, so its few bytes properly stand for two million pixels and must not be
    // measured against the raw pixel size.
    ASSERT_TRUE(QImage(2000, 1000, QImage::Format_RGB32).save(&buffer, "PNG"));  // a few kB
  }
  struct Case {
    const char* what;
    QByteArray bytes;
    bool holds;
  };
  // The whole BMP is 54 + 2 * 12 = 78 bytes. Three rows would need 90, and 8192 x 8192 at 32 bits
  // over 268 million. A height of -2 still means two rows, stored top first. Setting byte 10 to
  // 0x7F moves the pixel start to 127, past the end.
  const Case cases[] = {
      {"whole BMP", bmp, true},
      {"BMP with its last byte cut", bmp.left(bmp.size() - 1), false},
      {"BMP claiming one more row", withSize(3, 3), false},
      {"BMP claiming 8192 x 8192 at 32 bits", withSize(8192, 8192, 32), false},
      {"BMP rows top-down", withSize(3, -2), true},
      {"BMP pixel offset beyond its end", [&] { QByteArray b = bmp; b[10] = char(0x7F); return b; }(), false},
      {"PNG", png, true},
      {"no picture", QByteArray("hello, world"), false},
  };
  for (const Case& c : cases) {
    // Both functions are held to the same answer: decoding gives a null image exactly where the
    // size check says no.
    EXPECT_EQ(CDocImage::HoldsItsPixels(c.bytes), c.holds) << c.what;
    EXPECT_EQ(!CDocImage::DecodePicture(c.bytes).isNull(), c.holds) << c.what;
  }
}

TEST(DocImage, FindsEncodersByMimeType) {
  EXPECT_GE(CDocImage::FindEncoder(QStringLiteral("image/bmp")), 0);
  EXPECT_GE(CDocImage::FindEncoder(QStringLiteral("image/png")), 0);
  EXPECT_EQ(CDocImage::FindEncoder(QStringLiteral("image/none")), -1);
  // The lookup is case-sensitive, and -1 stands for no match because 0 is a valid index.
  EXPECT_EQ(CDocImage::FindEncoder(QStringLiteral("IMAGE/BMP")), -1);
}

}  // namespace
