// ThreadSanitizer and Qt. Qt is not built with the sanitizer and its mutexes wait on futexes
// directly, so the sanitizer sees neither the locking of a thread's posted-event list nor the
// hand-over of an event through it. The program's own events (window messages) and calls (UiCall)
// tell the sanitizer of their hand-over themselves (platform/sync_annotations.h). What is left here
// is Qt's own hand-over of the events it makes itself and posts to another thread: the queued call
// events of invokeMethod and of queued signal connections, and the posting and delivery of events.
// The C library's time zone state (tzset_internal, reached by every local-time conversion of
// Qt's and ours) is guarded by a lock of the C library's own that the sanitizer does not see either.
// Nothing of the program is named: a race on its state is reported. Below the suppressions, more
// of Qt's hand-overs the sanitizer cannot see: its thread pool's and its file-name gatherer's
// (threads left out by their names), and its shared data's.

#include <dlfcn.h>
#include <link.h>
#include <sys/prctl.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" const char* __tsan_default_suppressions() {
  return "race:QMetaObject::invokeMethodImpl\n"
         "race:queued_activate\n"
         "race:QCoreApplication::postEvent\n"
         "race:QCoreApplicationPrivate::sendPostedEvents\n"
         "race:tzset_internal\n";
}

// Qt's thread pool. Qt's painting and picture code cuts large fills, conversions and scalings into
// stripes and hands them to the threads of its global pool, waiting for them on a semaphore of its
// own (a futex again): every pixel those threads write looks unsynchronised with the thread that
// waited. The program itself never runs anything in that pool, so the pool's threads are left out
// of the sanitizer's memory checks altogether (their locks still count). A pool thread is known by
// the name Qt gives it as it starts, through prctl, before it runs anything.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

namespace {
struct PoolThreadIgnore {
  bool on = false;
  // The sanitizer insists that a thread ends with its checks on again.
  ~PoolThreadIgnore() {
    if (on) __tsan_ignore_thread_end();
  }
};
thread_local PoolThreadIgnore t_poolIgnore;

// The threads of Qt's that are left out, by the names Qt gives them: the pool's, and the file-name
// gatherer of the file-system model behind the file-name field of Qt's print dialog
// ("QFileInfoGatherer", cut to the 15 characters a thread name holds). The gatherer frees, on its
// own thread, lists the interface thread made and handed to it under Qt's own (unseen) lock; the
// program never shares anything with it.
bool IgnoredQtThread(const char* name) {
  return std::strcmp(name, "Thread (pooled)") == 0 || std::strncmp(name, "QFileInfoGather", 15) == 0;
}

}  // namespace

extern "C" int prctl(int option, ...) noexcept {
  va_list args;
  va_start(args, option);
  const unsigned long a2 = va_arg(args, unsigned long);
  const unsigned long a3 = va_arg(args, unsigned long);
  const unsigned long a4 = va_arg(args, unsigned long);
  const unsigned long a5 = va_arg(args, unsigned long);
  va_end(args);
  using Prctl = int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long);
  static const auto next = reinterpret_cast<Prctl>(dlsym(RTLD_NEXT, "prctl"));
  if (option == PR_SET_NAME && a2 != 0 && IgnoredQtThread(reinterpret_cast<const char*>(a2)) && !t_poolIgnore.on) {
    t_poolIgnore.on = true;
    __tsan_ignore_thread_begin();
  }
  return next(option, a2, a3, a4, a5);
}

// Qt's implicitly shared data (texts, lists, byte arrays, the arguments of queued calls). Its
// reference count sits at the start of the block. The program's copies drop their references in
// inline code the sanitizer sees (an atomic decrement that releases); Qt's own code drops the last
// one where the sanitizer sees nothing but the free that follows, so a block shared with another
// thread looked freed without that thread's release ever being acquired. A free or realloc called
// from Qt's libraries therefore first acquires at the block's start, as Qt's decrement did.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __interceptor_free(void* p) noexcept;
extern "C" void* __interceptor_realloc(void* p, size_t size) noexcept;

namespace {
struct CodeRange {
  uintptr_t begin;
  uintptr_t end;
};
CodeRange g_qtCode[32];
int g_qtRanges = 0;

int CollectQtCode(dl_phdr_info* info, size_t, void*) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libQt6")) return 0;
  for (int i = 0; i < info->dlpi_phnum && g_qtRanges < 32; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
    const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    g_qtCode[g_qtRanges++] = {begin, begin + header.p_memsz};
  }
  return 0;
}

// Qt's libraries are loaded before this program's constructors run; plugins loaded later are not
// counted (they free nothing of the program's).
__attribute__((constructor)) void FindQtCode() { dl_iterate_phdr(CollectQtCode, nullptr); }

__attribute__((no_sanitize("thread"))) bool CalledFromQt(const void* pc) {
  const auto at = reinterpret_cast<uintptr_t>(pc);
  for (int i = 0; i < g_qtRanges; ++i) {
    if (at >= g_qtCode[i].begin && at < g_qtCode[i].end) return true;
  }
  return false;
}
}  // namespace

// Both hand on by a tail call, so the sanitizer's own sees (and reports) the real caller.
#define ORV_HAND_ON __attribute__((no_sanitize("thread"), optimize("optimize-sibling-calls")))

extern "C" ORV_HAND_ON void free(void* p) noexcept {
  if (p && CalledFromQt(__builtin_return_address(0))) __tsan_acquire(p);
  __interceptor_free(p);
}

extern "C" ORV_HAND_ON void* realloc(void* p, size_t size) noexcept {
  if (p && CalledFromQt(__builtin_return_address(0))) __tsan_acquire(p);
  return __interceptor_realloc(p, size);
}
