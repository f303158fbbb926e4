/*
 * Answers with the size set by hand if there is one, else the primary screen's, else a fixed
 * fallback; the mutex guards only the override.
 */
#include "shell/layout/screen_size.h"

#include <QGuiApplication>
#include <QScreen>

#include <mutex>

namespace {
std::mutex g_mutex;
QSize g_override;
}  // namespace

QSize GetLayoutScreenSize() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_override.isEmpty()) return g_override;
  }
  // Before an application object exists, instance() is null and so is the cast, and the screen is
  // not asked.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QSize size = screen->size();
      if (!size.isEmpty()) return size;
    }
  }
  return QSize(1024, 768);
}

void SetLayoutScreenSize(const QSize& size) {
  std::lock_guard lock(g_mutex);
  g_override = size;
}
