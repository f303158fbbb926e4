// liblinkhub.so as other programs see it: exactly the four exported functions, a versioned SONAME,
// and an unload (dlclose) that removes every listener and leaves no thread of the library behind.
// This program does not link the library; it loads it.

#include "linkhub/include/linkhub.h"
#include "tests/linkhub/linkhub_test_support.h"

#include <dirent.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

using namespace lhtest;

namespace {

// Collects the command's standard output in chunks of up to 512 bytes, so 1200 bytes arrive as
// 512, 512 and 176. The result is empty when popen fails and the exit status is dropped, so
// callers judge by the text alone.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 512> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

// Counts the entries of /proc/self/task, one per thread of the process, which includes the main
// thread and those of the test devices. Returns -1 when the directory cannot be opened; the test's
// check for a value above 0 catches that.
int ThreadCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// The function pointers start null and the constructor returns early when dlopen fails, so
// Complete() is false for a missing library as well as for a missing symbol. Nothing here closes
// the handle: the test calls dlclose itself, and the pointers must not be called after that.
struct Library {
  explicit Library(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) return;
    add = reinterpret_cast<int (*)(CListener*)>(::dlsym(handle, "LHAddListener"));
    count = reinterpret_cast<int (*)()>(::dlsym(handle, "LHGetListenerCount"));
    removeAll = reinterpret_cast<void (*)()>(::dlsym(handle, "LHRemoveAllListener"));
    remove = reinterpret_cast<void (*)(CListener*)>(::dlsym(handle, "LHRemoveListener"));
  }
  bool Complete() const { return handle && add && count && removeAll && remove; }

  void* handle;
  int (*add)(CListener*) = nullptr;
  int (*count)() = nullptr;
  void (*removeAll)() = nullptr;
  void (*remove)(CListener*) = nullptr;
};

TEST(LinkhubLibraryTest, ExportsExactlyTheFourFunctionsUnderAVersionedSoname) {
  std::istringstream symbols(RunCommand(std::string(LINKHUB_NM) + " -D --defined-only " + LINKHUB_LIBRARY));
  std::set<std::string> names;
  std::string line;
  while (std::getline(symbols, line)) {
    // nm prints the name last, so the text after the last blank is the symbol. On a line without a
    // blank, npos + 1 wraps to 0 and the whole line is taken.
    const auto blank = line.find_last_of(' ');
    if (!line.empty()) names.insert(line.substr(blank + 1));
  }
  EXPECT_EQ(names, (std::set<std::string>{"LHAddListener", "LHGetListenerCount", "LHRemoveAllListener",
                                          "LHRemoveListener"}));

  const std::string dynamic = RunCommand(std::string(LINKHUB_READELF) + " -d " + LINKHUB_LIBRARY);
  // Empty output from a failed command is caught here; the two checks for absent text below would
  // pass on it.
  EXPECT_NE(dynamic.find("Library soname: [liblinkhub.so.1]"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("NODELETE"), std::string::npos) << dynamic;  // it can be unloaded
  EXPECT_EQ(dynamic.find("Qt"), std::string::npos) << dynamic;
}

TEST(LinkhubLibraryTest, UnloadingRemovesEveryListenerAndLeavesNoThread) {
  serialtest::TestDevice serialDevice;
  SetComPath(9, serialDevice.Path());
  serialDevice.SetFrameSize(2);
  TcpDevice pollDevice, pushDevice;
  pollDevice.SetFrameSize(2);

  ListenerConfig serialPoll;
  serialPoll.comPort = 9;
  serialPoll.request_data = "S?";
  serialPoll.interval = 20;
  // The copy keeps request true, so b polls port 9 just as a does.
  ListenerConfig serialPush = serialPoll;
  serialPush.comPort = 9;
  ListenerConfig netPoll;
  netPoll.serial = false;
  netPoll.netPort = pollDevice.Port();
  netPoll.request_data = "N?";
  netPoll.interval = 20;
  ListenerConfig netPush = netPoll;
  netPush.netPort = pushDevice.Port();
  netPush.request = false;
  RecordingListener a(serialPoll), b(serialPush), c(netPoll), d(netPush);

  // Taken while the devices already run but before the library is loaded, so their accept threads
  // belong to the baseline.
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Library library(LINKHUB_LIBRARY);
    ASSERT_TRUE(library.Complete()) << ::dlerror();
    for (CListener* l : {static_cast<CListener*>(&a), static_cast<CListener*>(&b), static_cast<CListener*>(&c),
                         static_cast<CListener*>(&d)}) {
      ASSERT_EQ(library.add(l), 1);
    }
    // a and b share the server of port 9, while c and d use two different TCP ports: four
    // listeners, three servers.
    EXPECT_EQ(library.count(), 3);
    // Push reaches only connections the device has already accepted, so the test waits for d's
    // connection first.
    ASSERT_TRUE(WaitUntil([&] { return pushDevice.OpenConnections() == 1; }));
    const std::size_t seen = a.Count() + c.Count() + d.Count();
    pushDevice.Push(B("pushed"));
    ASSERT_TRUE(WaitUntil([&] { return a.Count() + c.Count() + d.Count() >= seen + 3 && d.Count() > 0; }));
    // Worker, serial listener and receive threads run now.
    EXPECT_GT(ThreadCount(), before);

    // The first round unloads with all four listeners held. In the second, b still keeps the
    // serial server and d its own, hence 2.
    if (round == 1) {
      library.remove(&a);
      library.remove(&c);
      EXPECT_EQ(library.count(), 2);
    }
    ASSERT_EQ(::dlclose(library.handle), 0);
    // RTLD_NOLOAD loads nothing: it yields a handle only if the library is still resident.
    EXPECT_EQ(::dlopen(LINKHUB_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
    // Joined threads may linger in /proc for a moment after their join returned.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; })) << ThreadCount() << " threads, " << before
                                                                    << " before";
    // The connections are closed and the listeners hear nothing more.
    EXPECT_TRUE(WaitUntil([&] { return pollDevice.OpenConnections() == 0 && pushDevice.OpenConnections() == 0; }));
    const std::size_t after = a.Count() + b.Count() + c.Count() + d.Count();
    pushDevice.Push(B("late"));
    std::this_thread::sleep_for(Ms(100));
    EXPECT_EQ(a.Count() + b.Count() + c.Count() + d.Count(), after);
  }
}

}  // namespace
