// Decodes arbitrary bytes as a page's background picture (BMP, PNG, JPEG ...). Every input must
// give a picture or none, never crash or allocate more than its header and bytes allow; a picture
// must render and encode.

#include "shell/layout/doc_image.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: among the exit handlers its clean-up would run after Qt's own globals are
  // gone (a crash at exit once painting has filled Qt's caches).
  static auto* app = new QGuiApplication(*argc, *argv);
  (void)app;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  CDocImage image;
  if (!image.LoadFromData(bytes)) return 0;
  image.Render(64, 48);
  (void)CDocImage::EncodeBmp(image.GetPicture());
  return 0;
}
