// CSerial on pseudo-terminals: opening and closing, port numbers and paths, exclusive use, line
// settings, reads, writes, time-outs and purging.

#include "platform/serial/serial.h"
#include "platform/serial/serial_errors.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/serial_wnd.h"
#include "tests/platform/serial/test_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace se = platform::serial_error;
using namespace serialtest;

namespace {

// Drives CSerial and CSerialWnd against a simulated device on a pseudo-terminal, so no serial
// hardware is needed. A port number goes through the process-wide resolver to a path, the port
// opens that path, and what it writes reaches the device thread, which answers unless a test stops
// it. Each test gets a fresh device, mapped to kPort before the body runs; the teardown drops the
// mapping so that it can't leak into later tests. Because the device works on its own thread,
// tests wait for an input count or a request count before they compare bytes.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { device_.Resolve(kPort); }
  void TearDown() override { sim::ResetResolver(); }

  TestDevice device_;
};

// Runs without the fixture because nothing is opened here. The environment and the resolver belong
// to the whole process, so the test clears both again before it ends.
TEST(SerialPorts, DefaultPathComesFromTheEnvironmentOrTtyS) {
  ::unsetenv("LINKHUB_COM3");
  // The Linux names count from 0 and the port numbers from 1, so port 3 becomes ttyS2 and port 255
  // becomes ttyS254.
  EXPECT_EQ(platform::DefaultSerialPortPath(3), "/dev/ttyS2");
  EXPECT_EQ(platform::DefaultSerialPortPath(1), "/dev/ttyS0");
  EXPECT_EQ(platform::DefaultSerialPortPath(255), "/dev/ttyS254");
  ::setenv("LINKHUB_COM3", "/dev/ttyUSB0", 1);
  EXPECT_EQ(platform::DefaultSerialPortPath(3), "/dev/ttyUSB0");
  // With no resolver installed, SerialPortPath falls back to the default path, environment
  // variable included.
  EXPECT_EQ(platform::SerialPortPath(3), "/dev/ttyUSB0");
  ::setenv("LINKHUB_COM3", "", 1);
  // A variable that is set but empty counts as not set; otherwise the port would get an empty
  // path.
  EXPECT_EQ(platform::DefaultSerialPortPath(3), "/dev/ttyS2");
  ::unsetenv("LINKHUB_COM3");

  // 0 and 256 lie directly outside the valid range of 1 to 255. An empty path is the answer for
  // "no such port".
  for (int outside : {0, -1, 256, 1000}) {
    EXPECT_EQ(platform::DefaultSerialPortPath(outside), "") << outside;
    EXPECT_EQ(platform::SerialPortPath(outside), "") << outside;
  }

  platform::SetSerialPortResolver([](int port) { return "/profile/COM" + std::to_string(port); });
  EXPECT_EQ(platform::SerialPortPath(12), "/profile/COM12");
  EXPECT_EQ(platform::SerialPortPath(0), "");  // numbers outside 1-255 never reach the resolver
  // A null resolver brings the default paths back, so 12 gives ttyS11 again.
  platform::SetSerialPortResolver(nullptr);
  EXPECT_EQ(platform::SerialPortPath(12), "/dev/ttyS11");
}

// Follows one object through open, close and reopen. While it is closed, every listed call must
// fail with the same error and leave the object fit for another Open.
TEST_F(SerialTest, OpenSetsTheDefaultsAndCloseEndsEveryOperation) {
  CSerial port;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.GetCommHandle(), -1);
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_GE(port.GetCommHandle(), 0);
  EXPECT_FALSE(port.IsOverlapped());
  EXPECT_EQ(port.GetEventMask(), 0xC1u);  // received bytes, break, line error
  EXPECT_EQ(port.GetBaudrate(), 9600);
  EXPECT_EQ(port.GetDataBits(), 8);
  EXPECT_EQ(port.GetParity(), 0);
  EXPECT_EQ(port.GetStopBits(), 0);
  EXPECT_EQ(port.GetHandshaking(), 0);
  EXPECT_EQ(port.GetEventChar(), 0);
  EXPECT_EQ(port.GetLastError(), se::kSuccess);

  EXPECT_EQ(port.Close(), se::kSuccess);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.GetCommHandle(), -1);
  EXPECT_EQ(port.Close(), se::kSuccess);  // closing a closed port is fine

  char buffer[4];
  // 77 is a marker: a call that leaves the count alone is told apart from one that sets it to 0.
  unsigned long count = 77;
  struct Operation {
    const char* name;
    std::function<long()> call;
    bool clearsCount;  // sets its count argument to 0 first
  };
  // The lambdas hold references, so they all act on the one closed port and share `buffer` and
  // `count`.
  const std::vector<Operation> operations = {
      {"Setup", [&] { return port.Setup(9600, 8, 0, 0); }, false},
      {"SetEventChar", [&] { return port.SetEventChar('\n', true); }, false},
      {"SetMask", [&] { return port.SetMask(1); }, false},
      {"SetupComm", [&] { return port.SetupComm(10240, 10240); }, false},
      {"WaitEvent", [&] { return port.WaitEvent(10); }, false},
      {"SetupHandshaking", [&] { return port.SetupHandshaking(0); }, false},
      {"SetupReadTimeouts", [&] { return port.SetupReadTimeouts(0); }, false},
      {"Write", [&] { return port.Write("x", 1, &count, 10); }, true},
      {"Read", [&] { return port.Read(buffer, sizeof buffer, &count, 10); }, true},
      {"Purge", [&] { return port.Purge(); }, false},
      {"PurgeRead", [&] { return port.PurgeRead(); }, false},
      {"GetInputCount", [&] { return port.GetInputCount(&count); }, true},
  };
  for (const Operation& operation : operations) {
    // Restored on each round, since an earlier operation may have zeroed the count and would hide
    // one that does not.
    count = 77;
    EXPECT_EQ(operation.call(), se::kInvalidHandle) << operation.name;
    EXPECT_EQ(port.GetLastError(), se::kInvalidHandle) << operation.name;
    if (operation.clearsCount) {
      EXPECT_EQ(count, 0u) << operation.name;
    }
  }
  // These getters answer -1 on a closed port because 0 is a real setting for parity, stop bits and
  // handshaking, as the checks after Open show.
  const std::vector<std::pair<const char*, std::function<long()>>> getters = {
      {"GetBaudrate", [&] { return port.GetBaudrate(); }},   {"GetDataBits", [&] { return port.GetDataBits(); }},
      {"GetParity", [&] { return port.GetParity(); }},       {"GetStopBits", [&] { return port.GetStopBits(); }},
      {"GetHandshaking", [&] { return port.GetHandshaking(); }},
  };
  for (const auto& [name, getter] : getters) {
    EXPECT_EQ(getter(), -1) << name;
    EXPECT_EQ(port.GetLastError(), se::kInvalidHandle) << name;
  }
  // The event mask and the event character have no such failure value; they read as 0 while the
  // port is closed.
  EXPECT_EQ(port.GetEventMask(), 0u);
  EXPECT_EQ(port.GetEventChar(), 0);

  // The port can be opened again afterwards.
  EXPECT_EQ(port.Open(kPort, true), se::kSuccess);
  EXPECT_TRUE(port.IsOverlapped());
}

// What a caller needs to tell an unplugged adapter: the path the port was opened by, whether that
// path still names the open device (gone, or another device behind the same link), whether the
// line hung up, and the last failure in the system's words beside its Windows number.
TEST_F(SerialTest, AnUnpluggedPortIsSeenAndItsFailureToldInTheSystemsWords) {
  // The port is opened through a link instead of the device's own path, so the name can be moved
  // or removed while the descriptor stays open on the same device.
  sim::PortLink link(device_.Path());
  // Replaces the fixture's mapping of kPort and has to come before Open, which looks the path up.
  sim::ResolvePorts({{kPort, link.Path()}});
  CSerial port;
  EXPECT_FALSE(port.IsPathCurrent());
  EXPECT_EQ(port.GetPath(), "");
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  // The path is kept as it was given, not resolved to the device behind the link.
  EXPECT_EQ(port.GetPath(), link.Path());
  EXPECT_TRUE(port.IsPathCurrent());
  EXPECT_EQ(port.GetLastSystemError(), 0);
  EXPECT_EQ(port.GetLastErrorText(), "");

  // A second pseudo-terminal. Moving the link to it leaves the path valid but naming the wrong
  // device, so checking that the path exists would not be enough.
  TestDevice other;
  link.PointTo(other.Path());
  EXPECT_FALSE(port.IsPathCurrent());  // another device behind the name
  link.PointTo(device_.Path());
  EXPECT_TRUE(port.IsPathCurrent());
  link.Remove();
  EXPECT_FALSE(port.IsPathCurrent());  // the name is gone
  link.PointTo(device_.Path());

  // CheckHungUp asks the system, while IsHungUp reports what is already known. That is why
  // IsHungUp is still false right after the hang-up and turns true once CheckHungUp has found it.
  EXPECT_FALSE(port.CheckHungUp());
  device_.HangUp();
  EXPECT_FALSE(port.IsHungUp());    // no operation has met it yet
  EXPECT_TRUE(port.CheckHungUp());  // the system reports it all the same
  EXPECT_TRUE(port.IsHungUp());
  EXPECT_EQ(port.GetHangUpText(), std::strerror(EIO));
  unsigned long written = 0;
  // A hang-up noticed earlier still makes the next write and read fail as "not connected", each
  // with EIO as the system error.
  EXPECT_EQ(port.Write("x", &written, 1000), se::kDeviceNotConnected);
  EXPECT_TRUE(port.IsHungUp());
  EXPECT_EQ(port.GetLastSystemError(), EIO);
  EXPECT_EQ(port.GetLastErrorText(), std::strerror(EIO));
  char buffer[4];
  unsigned long got = 0;
  EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, 100), se::kDeviceNotConnected);
  EXPECT_EQ(port.GetLastErrorText(), std::strerror(EIO));
  port.Close();
  EXPECT_EQ(port.GetPath(), "");

  // Failures the class decides itself get the nearest system text.
  CSerial missing;
  // Port 5 has no entry in the map above, so opening fails before there is a device to ask.
  EXPECT_EQ(missing.Open(5, false), se::kFileNotFound);
  EXPECT_EQ(missing.GetLastSystemError(), ENOENT);
  EXPECT_EQ(missing.GetLastErrorText(), std::strerror(ENOENT));
  // The newest failure replaces the one before: ENOENT from the failed Open gives way to EBADF
  // from writing without an open port.
  EXPECT_EQ(missing.Write("x", &written, 10), se::kInvalidHandle);
  EXPECT_EQ(missing.GetLastSystemError(), EBADF);
}

TEST_F(SerialTest, OpeningAnOpenPortGives1247AndKeepsItOpen) {
  CSerial port;
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  // 19200 differs both from the default rate and from the 9600 asked for by the second Open below,
  // so a refused Open that still changed the line would show up.
  ASSERT_EQ(port.Setup(19200, 8, 0, 0), se::kSuccess);
  EXPECT_EQ(port.Open(kPort, false), se::kAlreadyInitialized);
  EXPECT_EQ(port.Open(kPort, 9600, 10240, 10240), se::kAlreadyInitialized);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.GetBaudrate(), 19200);  // nothing was touched
}

TEST_F(SerialTest, PortsThatDoNotExistGive2) {
  char file[] = "/tmp/orv-serial-notatty-XXXXXX";
  // mkstemp writes the final name into the array, which is why `file` is not a constant. The
  // descriptor isn't needed, only a plain file that exists until the unlink at the end.
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Port 5 is left out on purpose. Ports 8 and 9 do have paths that can be opened, so they must be
  // turned down for not being terminals.
  sim::ResolvePorts({{kPort, device_.Path()}, {8, file}, {9, "/dev/null"}});

  struct Case {
    int port;
    const char* what;
  };
  for (const Case& c : {Case{0, "number 0"}, Case{256, "number 256"}, Case{-3, "negative number"},
                        Case{5, "no such device"}, Case{8, "a plain file"}, Case{9, "a device that is no tty"}}) {
    CSerial port;
    EXPECT_EQ(port.Open(c.port, false), se::kFileNotFound) << c.what;
    EXPECT_FALSE(port.IsOpen()) << c.what;
    // CheckPort has to agree with Open: a number that can't be opened is "not available", which
    // differs from "in use".
    EXPECT_EQ(CSerial::CheckPort(c.port), CSerial::kPortNotAvailable) << c.what;
    CSerialWnd wnd;
    EXPECT_EQ(wnd.Open(c.port, 10240ul, 10240ul), se::kFileNotFound) << c.what;
    EXPECT_EQ(wnd.GetPort(), CSerialWnd::kNoPort) << c.what;
  }
  ::unlink(file);
}

// All the openers here live in one process, so the claim on a port must hold between objects and
// not merely between processes. It also holds across the two classes.
TEST_F(SerialTest, ASecondOpenerIsRefusedAsInUse) {
  EXPECT_EQ(CSerial::CheckPort(kPort), CSerial::kPortAvailable);
  {
    CSerial first;
    ASSERT_EQ(first.Open(kPort, false), se::kSuccess);
    EXPECT_EQ(CSerial::CheckPort(kPort), CSerial::kPortInUse);

    CSerial second;
    EXPECT_EQ(second.Open(kPort, false), se::kAccessDenied);
    EXPECT_EQ(second.Open(kPort, 9600, 10240, 10240), se::kAccessDenied);
    CSerialWnd wnd;
    EXPECT_EQ(wnd.Open(kPort, 10240ul, 10240ul), se::kAccessDenied);
    EXPECT_EQ(wnd.Open(kPort, 9600ul, 8, 0, 0), se::kAccessDenied);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(wnd.IsOpen());
    EXPECT_EQ(wnd.GetPort(), CSerialWnd::kNoPort);

    // Checking a held port leaves the holder's claim intact.
    EXPECT_EQ(CSerial::CheckPort(kPort), CSerial::kPortInUse);
    EXPECT_EQ(second.Open(kPort, false), se::kAccessDenied);

    first.Close();
    EXPECT_EQ(CSerial::CheckPort(kPort), CSerial::kPortAvailable);
    // Once `first` lets go, the roles swap: the CSerialWnd that was refused now holds the port and
    // the former holder is refused. A refused object can therefore be used for a later Open.
    EXPECT_EQ(wnd.Open(kPort, 10240ul, 10240ul), se::kSuccess);
    EXPECT_EQ(first.Open(kPort, false), se::kAccessDenied);
  }
  // Destroying the holder releases the port.
  EXPECT_EQ(CSerial::CheckPort(kPort), CSerial::kPortAvailable);
}

TEST_F(SerialTest, RatesIncludingNonStandardOnesAreAccepted) {
  CSerial port;
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  // Rates such as 7200, 14400, 56000, 128000 and 256000 have no termios speed constant on Linux,
  // so they need another way to be set. The exact read-back rules out rounding to a neighbouring
  // standard rate.
  for (unsigned long baud : {110ul, 300ul, 1200ul, 2400ul, 4800ul, 7200ul, 9600ul, 14400ul, 19200ul, 38400ul, 56000ul,
                             57600ul, 115200ul, 128000ul, 230400ul, 256000ul}) {
    EXPECT_EQ(port.Setup(baud, 8, CSerial::kParityNone, CSerial::kStopOne), se::kSuccess) << baud;
    EXPECT_EQ(port.GetBaudrate(), static_cast<long>(baud)) << baud;
  }
  // The loop below opens the same object again, which would give kAlreadyInitialized if it were
  // still open.
  port.Close();

  // The same kind of rate, now handed over at opening, through the overloads of both classes that
  // take one.
  for (unsigned long baud : {7200ul, 14400ul, 128000ul}) {
    EXPECT_EQ(port.Open(kPort, baud, 10240, 10240), se::kSuccess) << baud;
    EXPECT_EQ(port.GetBaudrate(), static_cast<long>(baud)) << baud;
    // Must come before `wnd` opens, or the port would still be held. `wnd` itself releases it at
    // the end of each round.
    port.Close();
    CSerialWnd wnd;
    EXPECT_EQ(wnd.Open(kPort, baud, 8, 0, 0), se::kSuccess) << baud;
    EXPECT_EQ(wnd.GetBaudrate(), static_cast<long>(baud)) << baud;
  }
}

TEST_F(SerialTest, LineSettingsAreCheckedAndAPseudoTerminalKeepsEightBitsNoParity) {
  CSerial port;
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  // 4800 is a rate that none of the refused cases ask for, so a set-up applied halfway before
  // being refused would be noticed.
  ASSERT_EQ(port.Setup(4800, 8, 0, 0), se::kSuccess);

  struct Case {
    unsigned long baud;
    int dataBits, parity, stopBits;
  };
  // The first six cases each have one value out of range: a rate of 0, data bits outside 5 to 8, a
  // parity code outside 0 to 4, or stop code 3. In the last case stop code 1 is refused for its
  // pairing with 8 data bits.
  for (const Case& c : {Case{0, 8, 0, 0}, Case{9600, 4, 0, 0}, Case{9600, 9, 0, 0}, Case{9600, 8, 5, 0},
                        Case{9600, 8, -1, 0}, Case{9600, 8, 0, 3}, Case{9600, 8, 0, 1}}) {
    EXPECT_EQ(port.Setup(c.baud, c.dataBits, c.parity, c.stopBits), se::kInvalidParameter)
        << c.baud << " " << c.dataBits << " " << c.parity << " " << c.stopBits;
    EXPECT_EQ(port.GetBaudrate(), 4800);  // a refused set-up changes nothing
  }

  // A real port would run 7E2 here; a pseudo-terminal keeps 8 data bits and no parity, and that is
  // not an error.
  EXPECT_EQ(port.Setup(9600, 7, CSerial::kParityEven, CSerial::kStopTwo), se::kSuccess);
  EXPECT_EQ(port.GetBaudrate(), 9600);
  // The getters tell what the device really runs, not what was asked for: 7 data bits with even
  // parity read back as 8 without parity, while the two stop bits are kept.
  EXPECT_EQ(port.GetDataBits(), 8);
  EXPECT_EQ(port.GetParity(), CSerial::kParityNone);
  EXPECT_EQ(port.GetStopBits(), CSerial::kStopTwo);
  // One and a half stop bits are accepted together with 5 data bits. Nothing is read back, as the
  // pseudo-terminal keeps its own data bits.
  EXPECT_EQ(port.Setup(9600, 5, CSerial::kParityOdd, CSerial::kStopOneAndHalf), se::kSuccess);
  EXPECT_EQ(port.Setup(9600, 8, 0, 0), se::kSuccess);
  EXPECT_EQ(port.GetStopBits(), CSerial::kStopOne);

  for (int kind : {CSerial::kHandshakeHardware, CSerial::kHandshakeSoftware, CSerial::kHandshakeOff}) {
    EXPECT_EQ(port.SetupHandshaking(kind), se::kSuccess) << kind;
    EXPECT_EQ(port.GetHandshaking(), kind) << kind;
  }
  // Software handshaking is set first so that a refused kind has something other than "off" to
  // preserve.
  ASSERT_EQ(port.SetupHandshaking(CSerial::kHandshakeSoftware), se::kSuccess);
  for (int kind : {3, -1}) {
    EXPECT_EQ(port.SetupHandshaking(kind), se::kInvalidParameter) << kind;
    EXPECT_EQ(port.GetLastError(), se::kInvalidParameter);
    EXPECT_EQ(port.GetHandshaking(), CSerial::kHandshakeSoftware) << kind;
  }
  EXPECT_EQ(port.SetupReadTimeouts(2), se::kInvalidParameter);
  EXPECT_EQ(port.SetupReadTimeouts(CSerial::kReadTimeoutBlocking), se::kSuccess);

  // With false the character is stored and the mask stays as it was; with true the mask also gains
  // bit 0x02, so 0xC1 becomes 0xC3.
  EXPECT_EQ(port.SetEventChar('\n', false), se::kSuccess);
  EXPECT_EQ(port.GetEventChar(), '\n');
  EXPECT_EQ(port.GetEventMask(), 0xC1u);
  EXPECT_EQ(port.SetEventChar('\r', true), se::kSuccess);
  EXPECT_EQ(port.GetEventMask(), 0xC3u);
  // SetMask replaces the mask instead of adding to it: 5 after 0xC3 gives 5, not 0xC7.
  EXPECT_EQ(port.SetMask(5), se::kSuccess);
  EXPECT_EQ(port.GetEventMask(), 5u);
}

TEST_F(SerialTest, RequestAndReplyRoundTripWithTheSimulator) {
  CSerial port;
  ASSERT_EQ(port.Open(kPort, 9600, 10240, 10240), se::kSuccess);
  // The second request contains zero bytes, so its length of 8 is given explicitly; built from the
  // bare literal it would end at the first zero. The third is long and made of bytes above 0x7F,
  // which a line in text mode could alter.
  const std::vector<std::string> requests = {"ping", std::string("\x01\x03\x00\x00\x00\x02\xC4\x0B", 8),
                                             std::string(300, '\xA5')};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string& request = requests[i];
    ASSERT_EQ(port.Purge(), se::kSuccess);
    unsigned long written = 0;
    // The time-out grows with the length: 700 ms for the 300-byte request.
    ASSERT_EQ(port.Write(request.data(), request.size(), &written, 2 * request.size() + 100), se::kSuccess);
    EXPECT_EQ(written, request.size());
    // The device counts requests from its start, so round i waits for i + 1 of them before it
    // reads entry i. The device splits requests at silences, so taking each reply before the next
    // write also keeps two requests from merging.
    ASSERT_TRUE(device_.WaitForRequests(i + 1, std::chrono::seconds(5)));
    EXPECT_EQ(S(device_.Requests()[i]), request);
    long rc = -1;
    // The reply is three bytes longer than the request because of the "re:" in front: 303 bytes
    // for the 300-byte one.
    EXPECT_EQ(ReadExactly(port, request.size() + 3, &rc), "re:" + request);
    EXPECT_EQ(rc, se::kSuccess);
  }

  // The text form writes without the terminating zero.
  unsigned long written = 0;
  ASSERT_EQ(port.Write("AT\r", &written, CSerial::kInfinite), se::kSuccess);
  EXPECT_EQ(written, 3u);
  ASSERT_TRUE(device_.WaitForRequests(requests.size() + 1, std::chrono::seconds(5)));
  EXPECT_EQ(S(device_.Requests().back()), "AT\r");
}

TEST_F(SerialTest, NonBlockingReadsReturnWhatIsThereAtOnce) {
  CSerial port;
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  char buffer[16];
  unsigned long got = 99;
  // A port starts in non-blocking mode, where the time-out plays no part: even kInfinite returns
  // at once, with success and 0 bytes.
  EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, CSerial::kInfinite), se::kSuccess);
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(device_.Send(B("abc")));
  // A non-blocking read would take whatever part has come so far, so all three bytes must be
  // waiting first.
  ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == 3; }));
  EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, 1000), se::kSuccess);
  EXPECT_EQ(std::string(buffer, got), "abc");
  EXPECT_EQ(InputCount(port), 0u);
}

TEST_F(SerialTest, BlockingReadsTimeOutWithThePartThatArrived) {
  CSerial port;
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  ASSERT_EQ(port.SetupReadTimeouts(CSerial::kReadTimeoutBlocking), se::kSuccess);
  char buffer[16];
  unsigned long got = 99;
  EXPECT_EQ(port.Read(buffer, 10, &got, 20), se::kTimeout);
  EXPECT_EQ(port.GetLastError(), se::kTimeout);
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(device_.Send(B("xyz")));
  ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == 3; }));
  // Three of the ten bytes came, so the result is a time-out although `got` is 3. Callers must
  // look at the count on a time-out too, or they lose data.
  EXPECT_EQ(port.Read(buffer, 10, &got, 30), se::kTimeout);
  EXPECT_EQ(std::string(buffer, got), "xyz");

  // A read for exactly what waits succeeds, also with no time to spare.
  ASSERT_TRUE(device_.Send(B("12345")));
  ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == 5; }));
  EXPECT_EQ(port.Read(buffer, 5, &got, 0), se::kSuccess);
  EXPECT_EQ(std::string(buffer, got), "12345");
}

// ReadSome waits for the first arrival only and takes what is there, whatever the read mode, on a
// port read directly and on one whose listener fills the input queue.
TEST_F(SerialTest, ReadSomeReturnsWithTheFirstArrival) {
  using Clock = std::chrono::steady_clock;
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "with the listener" : "read directly");
    // CSerialWnd serves both rounds: opened with queue sizes it starts its listener, opened with
    // the flag it does not.
    CSerialWnd port;
    if (listening) {
      ASSERT_EQ(port.Open(kPort, 0ul, 0ul), se::kSuccess);
      ASSERT_TRUE(port.IsListening());
    } else {
      ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
      ASSERT_FALSE(port.IsListening());
    }
    // Plain Read would return at once in this mode, so the waits below are ReadSome's own.
    ASSERT_EQ(port.SetupReadTimeouts(CSerial::kReadTimeoutNonblocking), se::kSuccess);
    char buffer[16];
    unsigned long got = 99;

    // Nothing comes: the whole time-out, then 1460.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(port.ReadSome(buffer, sizeof buffer, &got, 50), se::kTimeout);
    // Five milliseconds less than the time-out, to allow for rounding between clocks.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(got, 0u);

    // Bytes that come later end a long wait at once, without waiting to fill the buffer.
    std::thread sender([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      device_.Send(B("abc"));
    });
    start = Clock::now();
    std::string taken;
    // The three bytes may arrive in pieces, so they are collected. The 5 second limit is half of a
    // single call's time-out, which shows that no call sat out its full wait.
    while (taken.size() < 3 && Clock::now() - start < std::chrono::seconds(5)) {
      ASSERT_EQ(port.ReadSome(buffer, sizeof buffer, &got, 10000), se::kSuccess);
      taken.append(buffer, got);
    }
    sender.join();
    EXPECT_EQ(taken, "abc");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    // More than asked for: the rest waits for the next read.
    ASSERT_TRUE(device_.Send(B("123456")));
    // With all six bytes waiting, the split into 4 and then 2 does not depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == 6; }));
    EXPECT_EQ(port.ReadSome(buffer, 4, &got, 1000), se::kSuccess);
    EXPECT_EQ(std::string(buffer, got), "1234");
    EXPECT_EQ(port.ReadSome(buffer, sizeof buffer, &got, 1000), se::kSuccess);
    EXPECT_EQ(std::string(buffer, got), "56");
    port.Close();
  }
}

TEST_F(SerialTest, PurgeEmptiesTheInputQueue) {
  // Unread bytes may sit in the system's queue or in the one the listener fills, and a purge has
  // to empty whichever is in use.
  for (bool listener : {false, true}) {
    CSerialWnd port;
    ASSERT_EQ(listener ? port.Open(kPort, 10240ul, 10240ul) : port.CSerial::Open(kPort, false), se::kSuccess);
    ASSERT_TRUE(device_.Send(sim::Bytes(100, 0x55)));
    // Bytes still on their way would land after the purge and spoil the count of 0, so all of them
    // must have arrived first.
    ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == 100; })) << listener;
    EXPECT_EQ(port.PurgeRead(), se::kSuccess);
    EXPECT_EQ(InputCount(port), 0u) << listener;

    ASSERT_TRUE(device_.Send(sim::Bytes(40, 0x66)));
    ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == 40; })) << listener;
    EXPECT_EQ(port.Purge(), se::kSuccess);
    EXPECT_EQ(InputCount(port), 0u) << listener;
    char buffer[8];
    unsigned long got = 99;
    // Still in non-blocking mode, so an empty queue gives success with 0 bytes, not a time-out.
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, 100), se::kSuccess);
    EXPECT_EQ(got, 0u) << listener;

    // Bytes after the purge arrive as usual.
    ASSERT_TRUE(device_.Send(B("after")));
    EXPECT_EQ(ReadExactly(port, 5), "after") << listener;
  }
}

TEST_F(SerialTest, AWriteThatTheLineDoesNotTakeTimesOut) {
  device_.Stop();  // nobody reads the far side: the line fills up
  CSerial port;
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  // 1 MiB (1048576 bytes), far more than a pseudo-terminal buffers when nobody reads, so the write
  // can't finish.
  const std::string data(1 << 20, 'w');
  unsigned long written = 0;
  EXPECT_EQ(port.Write(data.data(), data.size(), &written, 20), se::kTimeout);
  EXPECT_EQ(port.GetLastError(), se::kTimeout);
  // Part of the data may have gone out before the line filled up; `written` tells how much, and
  // the port stays usable.
  EXPECT_LT(written, data.size());
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(SerialTest, MoreThanTheSystemQueueHoldsWaitsAndIsReadInOnePiece) {
  CSerialWnd port;
  // The 30000 bytes sent below are almost three times the queue size asked for here, so that size
  // must not act as a limit that drops data.
  ASSERT_EQ(port.Open(kPort, 10240ul, 10240ul), se::kSuccess);
  sim::Bytes data(30000);
  // Multiplying by 7 runs through all 256 byte values before repeating (i = 37 gives 259, stored
  // as 3), so lost or swapped bytes show in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(device_.Send(data));
  // The count reaches 30000 before anything is read, so the listener must keep moving bytes out of
  // the system's queue by itself.
  ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == data.size(); }));
  std::vector<std::uint8_t> buffer(data.size() + 10);
  unsigned long got = 0;
  EXPECT_EQ(port.Read(buffer.data(), data.size(), &got, 10 * data.size() + 100), se::kSuccess);
  ASSERT_EQ(got, data.size());
  buffer.resize(got);
  EXPECT_EQ(buffer, data);
}

}  // namespace
