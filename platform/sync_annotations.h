#pragma once
// Hand-overs that ThreadSanitizer cannot see. Qt is not built with the sanitizer: the lock that
// guards a thread's posted-event list waits on a futex directly, so an object built on one thread
// and handed to another through Qt's event queue looks unsynchronised. The sending side marks the
// object after it is built and before Qt takes it (HandOverRelease); the receiving side marks it
// before its first use (HandOverAcquire): the sanitizer then orders the two as Qt's lock does.
// Outside a ThreadSanitizer build both are empty.

#if defined(__SANITIZE_THREAD__)
#define ORV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORV_THREAD_SANITIZER 1
#endif
#endif

#ifdef ORV_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace platform {

inline void HandOverRelease(const void* object) {
#ifdef ORV_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}

inline void HandOverAcquire(const void* object) {
#ifdef ORV_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

// Between the two, this thread's memory accesses are neither checked nor recorded (its locks and
// hand-overs still count). For a call into Qt that only works on Qt's own state under Qt's own lock.
inline void IgnoreAccessesBegin() {
#ifdef ORV_THREAD_SANITIZER
  __tsan_ignore_thread_begin();
#endif
}

inline void IgnoreAccessesEnd() {
#ifdef ORV_THREAD_SANITIZER
  __tsan_ignore_thread_end();
#endif
}

}  // namespace platform
