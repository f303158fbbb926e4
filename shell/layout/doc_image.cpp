#include "shell/layout/doc_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <mutex>

ORV_IMPLEMENT_SERIAL(CDocImage, platform::Object, 0)

using platform::Archive;
using platform::ArchiveException;

namespace {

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

// Reads the picture after a look at its header: one whose pixels would need more than `maxBytes`
// is refused before anything is allocated for it.
QImage ReadPicture(QImageReader& reader, qint64 maxBytes) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QImageReader::allocationLimit() < int(kMaxPictureBytes >> 20)) {
      QImageReader::setAllocationLimit(int(kMaxPictureBytes >> 20));
    }
  });
  const QSize size = reader.size();
  if (size.isValid() && qint64(size.width()) * size.height() * 4 > maxBytes) return {};
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

}  // namespace

QByteArray CDocImage::EncodeBmp(const QImage& source) {
  if (source.isNull()) return {};
  const bool alpha = source.hasAlphaChannel();
  const QImage image = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const int width = image.width();
  const int height = image.height();
  const int bytesPerPixel = alpha ? 4 : 3;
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
  PutU32(out, 54);
  // Information header.
  PutU32(out, 40);
  PutU32(out, static_cast<uint32_t>(width));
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

QImage CDocImage::DecodePicture(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The layout file stores uncompressed BMP: its pixels take about as many bytes as the file.
  return ReadPicture(reader, std::min(kMaxPictureBytes, std::max(qint64(256) << 20, 8 * qint64(bytes.size()))));
}

void CDocImage::Clear() {
  m_picture = QImage();
  m_rendered = QImage();
}

bool CDocImage::LoadFromData(const QByteArray& bytes) {
  QImage image = DecodePicture(bytes);
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
  m_picture = std::move(image);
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
  m_rendered = QImage();
  if (width <= 0 || height <= 0 || width > kMaxRenderSide || height > kMaxRenderSide ||
      static_cast<qint64>(width) * height > kMaxRenderPixels) {
    return;
  }
  QImage rendered(width, height, QImage::Format_RGB32);
  if (rendered.isNull()) return;  // no memory for it
  rendered.fill(Qt::black);
  {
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
    const QByteArray bytes = EncodeBmp(m_picture);
    ar << int32_t(1) << static_cast<int32_t>(bytes.size());
    ar.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
    ar << static_cast<int32_t>(m_rendered.width()) << static_cast<int32_t>(m_rendered.height());
    return;
  }
  const int32_t hasPicture = ar.ReadInt32();
  Clear();
  if (hasPicture == 0) return;
  const int32_t count = ar.ReadInt32();
  if (count < 0) throw ArchiveException(ArchiveException::kBadFormat, "negative picture size");
  if (static_cast<size_t>(count) > ar.BytesLeft()) {
    throw ArchiveException(ArchiveException::kEndOfFile, "picture bytes beyond the end of the archive");
  }
  QByteArray bytes(count, Qt::Uninitialized);
  ar.Read(bytes.data(), static_cast<size_t>(count));
  int32_t width = 0;
  int32_t height = 0;
  ar >> width >> height;
  m_picture = DecodePicture(bytes);
  Render(width, height);
}
