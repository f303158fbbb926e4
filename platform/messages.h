#pragma once
// User-defined window messages between windows and threads, as Qt events.
//
// A posted window message is a MessageEvent posted to the receiving QObject (delivered on that
// object's thread). A send on the interface thread is a direct call. A worker that needs the
// interface thread to do something and wait for it uses UiCall, which gives up after a time-out
// or when the caller is told to stop; a worker never touches a widget itself.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>

namespace platform {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;

inline constexpr int WM_USER = 1024;

// The message numbers are fixed: other classes, peers and the communication library compare them.
enum MessageId : int {
  WM_SHOW_CURVE_PANE = 1037,
  WM_QUERY_HISTORY = 1038,
  WM_EXPORT_HISTORY = 1040,
  WM_EXPORT_START = 1041,
  WM_EXPORT_CANCEL = 1043,
  WM_SET_CURVE_CHANNELS = 1048,
  WM_REFRESH_CURVE = 1052,
  WM_SHOW_HISTORY_CURVE = 1056,
  WM_READING_ARRIVED = 1067,
  WM_SET_LOGIN_TITLE = 1068,
  WM_SERIAL_DATA = 1075,
  WM_EXPORT_FILE_DONE = 1076,
  WM_PRINT_HISTORY = 1079,
  WM_PRINT_PREVIEW_CLOSED = 1080,
  WM_IMPORT_START = 1081,
  WM_IMPORT_CANCEL = 1082,
  WM_SET_STATUS_TEXT = 1090,
  WM_TREE_ADD_DEVICE = 1091,
  WM_TREE_DELETE_DEVICE = 1092,
  WM_TREE_ADD_CHANNEL = 1093,
  WM_TREE_DELETE_CHANNEL = 1094,
  WM_TREE_RENAME_CHANNEL = 1095,
  WM_TREE_RENAME_DEVICE = 1096,
  WM_TREE_RENAME_AREA = 1097,
  WM_QUERY_CLOSE_LAYOUT = 1098,
  WM_INVALIDATE_OBJECT = 1099,
  WM_TREE_DEVICE_CHANGED = 1100,
  WM_OPEN_FIRST_AREA = 1101,
  WM_FIND_AREA_VIEW = 1102,
  WM_WRITE_LAYOUT = 1103,
  WM_WRITE_BACKGROUND = 1104,
  WM_MODEM_DATA = 1125,
  WM_IMPORT_DOWNLOADED_FILE = 1213,
  WM_COMM_DATA_ARRIVED = 1524,
  WM_READ_DEVICE_FILE = 3024,
  WM_READ_FILE_LIST = 3025,
  WM_ENABLE_FILE_BUTTONS = 3029,
  WM_SHOW_FILE_LIST = 3030,
};

// A window message. `payload` carries a copy of anything the receiver needs after the sender has
// moved on (a rectangle, a text), so no pointer into the sender's objects outlives the post.
class MessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();

  MessageEvent(int message, WPARAM wParam, LPARAM lParam, std::any payload = {})
      : QEvent(EventType()), message_(message), wParam_(wParam), lParam_(lParam), payload_(std::move(payload)) {}

  int message() const { return message_; }
  WPARAM wParam() const { return wParam_; }
  LPARAM lParam() const { return lParam_; }
  const std::any& payload() const { return payload_; }

 private:
  int message_;
  WPARAM wParam_;
  LPARAM lParam_;
  std::any payload_;
};

// Queues the message for the target's thread; false when there is no target. Any thread may post.
bool PostMessage(QObject* target, int message, WPARAM wParam = 0, LPARAM lParam = 0, std::any payload = {});

// Runs `call` on the thread of `context` and waits for it to finish. Returns false, without
// waiting longer, when `timeoutMs` passes or `*cancel` becomes true (checked every few
// milliseconds); the call may still run later, so it must only capture what outlives it (use
// shared state). On the context's own thread the call runs at once.
bool UiCall(QObject* context, std::function<void()> call, int timeoutMs, const std::atomic<bool>* cancel = nullptr);

}  // namespace platform
