#pragma once
// The background picture of a layout page: the loaded picture and the picture rendered at a
// chosen size, which is what the page shows. The layout file stores the loaded picture as BMP
// bytes and the rendered size.

#include "platform/archive/archive.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class CDocImage : public platform::Object {
  ORV_DECLARE_SERIAL(CDocImage)

 public:
  // A rendered picture larger than this is not made (the page shows none).
  static constexpr int kMaxRenderSide = 32767;
  static constexpr qint64 kMaxRenderPixels = 64LL * 1024 * 1024;

  CDocImage() = default;

  // The picture part of the layout file: int32 has-picture (1 when a loaded picture exists, else 0
  // and nothing follows), int32 byte count n, n bytes of the picture encoded as BMP, int32
  // rendered width, int32 rendered height. Reading renders the picture at the stored size; a
  // count beyond the bytes left throws; bytes that are no picture leave the page without one.
  void Serialize(platform::Archive& ar) override;

  // Loads a picture file of any format the machine reads and renders it at its own size: 1. A
  // file that is no picture (or has no width or height) returns 0 and changes nothing.
  int LoadFromFile(const QString& path);
  // The same from encoded bytes; false (nothing changed) when they are no picture.
  bool LoadFromData(const QByteArray& bytes);
  // Renders the loaded picture stretched to width x height; nothing without a loaded picture. A
  // size of zero, a negative one or one beyond the limits leaves no rendered picture.
  void Render(int width, int height);
  // The loaded picture's size; (0, 0) without one.
  QSize GetOriginalSize() const;
  // The index of the image writer for a MIME type ("image/bmp"), or -1 when there is none.
  static int FindEncoder(const QString& mimeType);

  bool HasPicture() const { return !m_picture.isNull(); }
  bool HasRendered() const { return !m_rendered.isNull(); }
  const QImage& GetPicture() const { return m_picture; }
  const QImage& GetRendered() const { return m_rendered; }
  QSize GetRenderedSize() const { return m_rendered.size(); }
  // Drops both pictures.
  void Clear();

  // BMP file bytes of an image: 24 bits per pixel, or 32 when the image has an alpha channel;
  // rows bottom-up, each padded to 4 bytes; the image's resolution (96 dpi when it has none).
  static QByteArray EncodeBmp(const QImage& image);
  // Decodes picture bytes (BMP or any other format the machine reads). Pictures whose pixels
  // would need far more memory than the bytes suggest (a damaged header) are refused before
  // anything is allocated. A null image when the bytes are no picture.
  static QImage DecodePicture(const QByteArray& bytes);
  // False when the picture's header claims more pixels than its bytes can hold: an uncompressed
  // BMP needs all its rows after the pixel offset; any other picture (compressed BMP, PNG, JPEG
  // ...) is allowed at most the ratio of the best compression (deflate's 1032 to 1) at one bit a
  // pixel. Bytes that are no picture give false.
  static bool HoldsItsPixels(const QByteArray& bytes);

 private:
  QImage m_picture;
  QImage m_rendered;
};
