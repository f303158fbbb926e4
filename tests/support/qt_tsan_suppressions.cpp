// ThreadSanitizer and Qt's event queue. Qt is not built with the sanitizer and its mutexes wait on
// futexes directly, so the sanitizer sees neither the locking of a thread's event list nor the
// hand-over of a posted event: a window message built on a transport thread and handled on the
// interface thread looks unsynchronised. These suppressions cover that hand-over only:
//   - memory calls (realloc, free) that Qt makes on its own lists;
//   - a race one of whose sides builds the message (PostMessage) or reads or destroys its fields.
// Races on the program's own state (listeners, records, the pool, channels) are still reported.

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "race:platform::PostMessage\n"
         "race:platform::MessageEvent::\n";
}
