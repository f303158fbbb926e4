/*
 * Decodes a background picture, draws an opaque copy of it at a wanted size, and carries both
 * through an archive. Encoded bytes must pass HoldsItsPixels before ReadPicture decodes them,
 * while a file goes straight to ReadPicture. The rendered image is derived from the loaded one, so
 * a load sets m_picture first and then calls Render. Storing writes the loaded picture as BMP
 * bytes plus the rendered size, and reading decodes those bytes and renders again.
 */
#include "shell/layout/doc_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <mutex>

ORV_IMPLEMENT_SERIAL(CDocImage, platform::Object, 0)

using platform::Archive;
using platform::ArchiveException;

namespace {

// Bytes go out low first whatever the machine's own order, as BMP wants: 0x1234 becomes 34 12.
void PutU16(QByteArray& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out.append(b, 2);
}

void PutU32(QByteArray& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  out.append(b, 4);
}

// Pictures are decoded only when their pixels fit in this many bytes.
constexpr qint64 kMaxPictureBytes = qint64(1) << 30;

// The casts through uint8_t keep bytes from 0x80 up from sign-extending into the higher bits. The
// caller makes sure that at + 3 lies inside the array.
uint32_t GetU32(const QByteArray& b, qsizetype at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

uint16_t GetU16(const QByteArray& b, qsizetype at) {
  return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

// The most pixels a compressed picture of `bytes` bytes can describe.
constexpr qint64 kMaxPixelsPerByte = 1032 * 8;

// The bytes of the pixel rows an uncompressed BMP claims, or -1 when it is compressed or its
// header is not one we know.
qint64 UncompressedBmpRowBytes(const QByteArray& bytes, const QSize& size) {
  // 26 bytes cover the 14-byte file header and the shortest, 12-byte information header, so the
  // reads at 14 and 24 stay inside.
  if (bytes.size() < 26 || !bytes.startsWith("BM")) return -1;
  const uint32_t infoSize = GetU32(bytes, 14);
  uint16_t bitsPerPixel = 0;
  uint32_t compression = 0;
  if (infoSize == 12) {
    // This short header has no compression field, so compression keeps its 0.
    bitsPerPixel = GetU16(bytes, 24);
  } else if (infoSize >= 40 && bytes.size() >= 34) {
    bitsPerPixel = GetU16(bytes, 28);
    compression = GetU32(bytes, 30);
  } else {
    return -1;
  }
  // BI_RGB, BI_BITFIELDS and BI_ALPHABITFIELDS store every pixel.
  if (compression != 0 && compression != 3 && compression != 6) return -1;
  // A depth of zero would make rows of zero bytes, which any file could hold; -1 sends the caller
  // to the ratio test instead.
  if (bitsPerPixel == 0) return -1;
  // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes.
  const qint64 rowBytes = (qint64(size.width()) * bitsPerPixel + 31) / 32 * 4;
  return rowBytes * size.height();
}

// Reads the picture after a look at its header: one whose pixels would need more than `maxBytes`
// is refused before anything is allocated for it.
QImage ReadPicture(QImageReader& reader, qint64 maxBytes) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Qt's limit holds for the whole process and counts megabytes: 2^30 >> 20 is 1024. A limit
    // already that high is left alone.
    if (QImageReader::allocationLimit() < int(kMaxPictureBytes >> 20)) {
      QImageReader::setAllocationLimit(int(kMaxPictureBytes >> 20));
    }
  });
  const QSize size = reader.size();
  // Counts four bytes a pixel, so 16384 x 16384 just fits in 2^30. When the header gives no valid
  // size, this test is skipped and Qt's own limit applies during the read.
  if (size.isValid() && qint64(size.width()) * size.height() * 4 > maxBytes) return {};
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

}  // namespace

QByteArray CDocImage::EncodeBmp(const QImage& source) {
  if (source.isNull()) return {};
  const bool alpha = source.hasAlphaChannel();
  // Both formats store a pixel as one QRgb, which the loop below relies on when it casts the scan
  // lines.
  const QImage image = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const int width = image.width();
  const int height = image.height();
  const int bytesPerPixel = alpha ? 4 : 3;
  // Rounds the row up to a multiple of 4: 5 pixels of 3 bytes are 15, (15 + 3) & ~3 = 16.
  const qint64 stride = (static_cast<qint64>(width) * bytesPerPixel + 3) & ~qint64(3);
  const qint64 imageSize = stride * height;
  const int dpmX = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() : 3780;
  const int dpmY = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() : 3780;

  QByteArray out;
  out.reserve(static_cast<qsizetype>(54 + imageSize));
  // File header.
  out.append("BM", 2);
  PutU32(out, static_cast<uint32_t>(54 + imageSize));
  PutU16(out, 0);
  PutU16(out, 0);
  // The pixels start right after the headers, 14 + 40 bytes.
  PutU32(out, 54);
  // Information header.
  PutU32(out, 40);
  PutU32(out, static_cast<uint32_t>(width));
  // A positive height tells readers that the bottom row comes first, so it must agree with the
  // loop's direction.
  PutU32(out, static_cast<uint32_t>(height));
  PutU16(out, 1);
  PutU16(out, static_cast<uint16_t>(bytesPerPixel * 8));
  PutU32(out, 0);  // no compression
  PutU32(out, static_cast<uint32_t>(imageSize));
  PutU32(out, static_cast<uint32_t>(dpmX));
  PutU32(out, static_cast<uint32_t>(dpmY));
  PutU32(out, 0);
  PutU32(out, 0);
  // Pixels, bottom row first, blue-green-red(-alpha).
  QByteArray row(static_cast<qsizetype>(stride), '\0');
  for (int y = height - 1; y >= 0; --y) {
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    // The one row buffer is refilled for each line. The loop never reaches its padding bytes, so
    // they stay zero.
    char* p = row.data();
    for (int x = 0; x < width; ++x) {
      const QRgb c = pixels[x];
      *p++ = static_cast<char>(qBlue(c));
      *p++ = static_cast<char>(qGreen(c));
      *p++ = static_cast<char>(qRed(c));
      if (alpha) *p++ = static_cast<char>(qAlpha(c));
    }
    out.append(row);
  }
  return out;
}

bool CDocImage::HoldsItsPixels(const QByteArray& bytes) {
  if (bytes.isEmpty()) return false;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize claimed = reader.size();
  // Tests for -1 rather than isValid(), which would also turn away the negative heights handled
  // next.
  if (claimed.width() == -1 || claimed.height() == -1) return false;  // no size: no picture we read
  // A BMP stored top-down gives a negative height.
  const QSize size(std::abs(claimed.width()), std::abs(claimed.height()));
  if (size.isEmpty()) return false;
  const qint64 rowBytes = UncompressedBmpRowBytes(bytes, size);
  if (rowBytes >= 0) {
    const uint32_t offset = GetU32(bytes, 10);
    // The offset is tested first so that the subtraction can't go below zero. A 100 x 100 picture
    // at 24 bits has rows of 300 bytes and needs 30000 after the offset, 30054 bytes in all with
    // an offset of 54.
    return offset <= uint32_t(bytes.size()) && rowBytes <= bytes.size() - qint64(offset);
  }
  // Each byte may stand for 8256 pixels, so a 4000 x 3000 picture needs at least 1454 bytes.
  return qint64(size.width()) * size.height() <= kMaxPixelsPerByte * bytes.size();
}

QImage CDocImage::DecodePicture(const QByteArray& bytes) {
  if (!HoldsItsPixels(bytes)) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return ReadPicture(reader, kMaxPictureBytes);
}

void CDocImage::Clear() {
  m_picture = QImage();
  m_rendered = QImage();
}

// The decoded image stays local until it is checked, which is how a failure leaves both pictures
// alone.
bool CDocImage::LoadFromData(const QByteArray& bytes) {
  QImage image = DecodePicture(bytes);
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
  m_picture = std::move(image);
  // A picture beyond the render limits still counts as loaded: one 40000 pixels wide gives true
  // but has no rendered picture.
  Render(m_picture.width(), m_picture.height());
  return true;
}

int CDocImage::LoadFromFile(const QString& path) {
  QImageReader reader(path);
  QImage image = ReadPicture(reader, kMaxPictureBytes);
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return 0;
  m_picture = std::move(image);
  Render(m_picture.width(), m_picture.height());
  return 1;
}

void CDocImage::Render(int width, int height) {
  if (m_picture.isNull()) return;
  // The old rendering goes first, so each early return below leaves none instead of one at an
  // outdated size.
  m_rendered = QImage();
  // The area has its own limit because two allowed sides can still multiply to too much: 8192 x
  // 8192 is exactly the most, 32767 x 32767 is far over.
  if (width <= 0 || height <= 0 || width > kMaxRenderSide || height > kMaxRenderSide ||
      static_cast<qint64>(width) * height > kMaxRenderPixels) {
    return;
  }
  QImage rendered(width, height, QImage::Format_RGB32);
  if (rendered.isNull()) return;  // no memory for it
  // RGB32 has no transparency, so black shows wherever the picture is see-through.
  rendered.fill(Qt::black);
  {
    // The inner block ends the painter before the image it draws on is moved away.
    QPainter painter(&rendered);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(0, 0, width, height), m_picture);
  }
  m_rendered = std::move(rendered);
}

QSize CDocImage::GetOriginalSize() const { return m_picture.isNull() ? QSize(0, 0) : m_picture.size(); }

int CDocImage::FindEncoder(const QString& mimeType) {
  const QList<QByteArray> types = QImageWriter::supportedMimeTypes();
  for (qsizetype i = 0; i < types.size(); ++i) {
    if (QString::fromLatin1(types[i]) == mimeType) return static_cast<int>(i);
  }
  return -1;
}

void CDocImage::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    if (m_picture.isNull()) {
      ar << int32_t(0);
      return;
    }
    // The picture is encoded anew from its pixels, so one loaded from a JPEG is stored as BMP too.
    const QByteArray bytes = EncodeBmp(m_picture);
    ar << int32_t(1) << static_cast<int32_t>(bytes.size());
    ar.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
    // Without a rendered picture both numbers are 0, and Render makes none from them on reading,
    // so that state survives a round trip.
    ar << static_cast<int32_t>(m_rendered.width()) << static_cast<int32_t>(m_rendered.height());
    return;
  }
  const int32_t hasPicture = ar.ReadInt32();
  // From here on a throw leaves this object empty, so a caller that must keep its old picture
  // reads into a new object.
  Clear();
  if (hasPicture == 0) return;
  const int32_t count = ar.ReadInt32();
  if (count < 0) throw ArchiveException(ArchiveException::kBadFormat, "negative picture size");
  // Compared before the buffer is made, so a damaged count can't ask for up to 2 GB. The cast is
  // sound because negative counts are gone by now.
  if (static_cast<size_t>(count) > ar.BytesLeft()) {
    throw ArchiveException(ArchiveException::kEndOfFile, "picture bytes beyond the end of the archive");
  }
  QByteArray bytes(count, Qt::Uninitialized);
  ar.Read(bytes.data(), static_cast<size_t>(count));
  int32_t width = 0;
  int32_t height = 0;
  ar >> width >> height;
  // The bytes and both sizes are already consumed, so the archive stands at the next item even
  // when decoding fails; Render then returns at once.
  m_picture = DecodePicture(bytes);
  Render(width, height);
}
