// Reads arbitrary bytes as a layout file. Every input must load or throw ArchiveException, never
// crash, read out of bounds or allocate without limit. A page that loads must be written and read
// back to the same bytes, and must paint (every tile and the picture) on an offscreen view.

#include "core/model/model_classes.h"
#include "platform/archive/archive.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/screen_size.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: among the exit handlers its clean-up would run after Qt's own globals are
  // gone (a crash at exit once painting has filled Qt's caches).
  static auto* app = new QApplication(*argc, *argv);
  (void)app;
  RegisterModelClasses();
  SetLayoutScreenSize(QSize(800, 600));
  SetLayoutHooks({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  CDrawDoc doc;
  try {
    doc.LoadFromBytes(bytes);
  } catch (const platform::ArchiveException&) {
    return 0;
  }

  const QByteArray saved = doc.SaveToBytes();
  CDrawDoc again;
  try {
    again.LoadFromBytes(saved);
  } catch (const platform::ArchiveException& e) {
    std::fprintf(stderr, "a saved page does not read back: %s\n", e.what());
    std::abort();
  }
  if (again.SaveToBytes() != saved) {
    std::fprintf(stderr, "a saved page reads back to other bytes\n");
    std::abort();
  }

  CDrawView view(&doc);
  view.resize(320, 240);
  QImage image(320, 240, QImage::Format_RGB32);
  QPainter painter(&image);
  view.PaintPage(painter, image.rect());
  return 0;
}
