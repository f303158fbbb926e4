// ThreadSanitizer and Qt. Qt is not built with the sanitizer and its mutexes wait on futexes
// directly, so the sanitizer sees neither the locking of a thread's posted-event list nor the
// hand-over of an event through it. The program's own events (window messages) and calls (UiCall)
// tell the sanitizer of their hand-over themselves (platform/sync_annotations.h). What is left here
// is Qt's own hand-over of the events it makes itself and posts to another thread: the queued call
// events of invokeMethod and of queued signal connections, and the posting and delivery of events.
// The C library's time zone state (tzset_internal, reached by every local-time conversion of
// Qt's and ours) is guarded by a lock of the C library's own that the sanitizer does not see either.
// Nothing of the program is named: a race on its state is reported.

extern "C" const char* __tsan_default_suppressions() {
  return "race:QMetaObject::invokeMethodImpl\n"
         "race:queued_activate\n"
         "race:QCoreApplication::postEvent\n"
         "race:QCoreApplicationPrivate::sendPostedEvents\n"
         "race:tzset_internal\n";
}
