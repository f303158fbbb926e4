/*
 * Builds the byte streams of devices that talk without being asked and writes them to the
 * pseudo-terminal. A setter stores a device's values in devices_, Frames() turns the whole map
 * into one frame per device, and CurrentBytes joins these with the garbage bytes in front of each.
 * PushNow sends the result through the base class, called by the test or by the timer thread. The
 * shared values are guarded by mutex_, the timer's stop flag by timerMutex_.
 */
#include "tests/sim/push_devices.h"

#include "tests/sim/polled_devices.h"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Seven characters, sign and leading zeros included: 23.5 gives "+023.50" and -5.25 gives
// "-005.25". The width is a minimum, so a value from 1000 on takes eight characters and makes the
// frame longer.
std::string Number7(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%+07.2f", v);
  return text;
}
// Tenths as a 16-bit two's complement number: 23.4 gives "00EA", -5.5 becomes -55 and gives
// "FFC9". The cast to uint16_t keeps a negative value at four digits.
std::string Hex16(double v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 10)))));
  return text;
}
}  // namespace

// Does nothing when the subclass destructor has already stopped the timer, since StopTimer can be
// called repeatedly.
PushDevice::~PushDevice() { StopTimer(); }

void PushDevice::SetGarbage(const Bytes& garbage) {
  std::lock_guard lock(mutex_);
  garbage_ = garbage;
}

void PushDevice::SetSplit(std::size_t firstPart, Ms gap) {
  std::lock_guard lock(mutex_);
  splitFirst_ = firstPart;
  splitGap_ = gap;
}

// Holds mutex_ while Frames() reads the values. The mutex is not recursive, so a Frames() override
// must not lock it again.
Bytes PushDevice::CurrentBytes() {
  std::lock_guard lock(mutex_);
  Bytes out;
  for (const Bytes& frame : Frames()) {
    out.insert(out.end(), garbage_.begin(), garbage_.end());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// CurrentBytes locks mutex_ itself, so it is called before the split settings are copied under
// their own lock. The write runs with no lock held, and a slow one does not block the setters.
bool PushDevice::PushNow() {
  const Bytes bytes = CurrentBytes();
  std::size_t first = 0;
  Ms gap{0};
  {
    std::lock_guard lock(mutex_);
    first = splitFirst_;
    gap = splitGap_;
  }
  if (bytes.empty()) return true;
  // A split needs two non-empty pieces: with 61 bytes, a first part of 10 sends 10 and 51, while 0
  // or 61 sends everything whole.
  if (first == 0 || first >= bytes.size()) return Send(bytes);
  return SendPieces({Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first)),
                     Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end())},
                    gap);
}

// The old thread has to be joined first, because assigning to a joinable std::thread ends the
// program. The first push comes at once, and each period counts from the end of the previous push.
void PushDevice::StartTimer(Ms period) {
  StopTimer();
  {
    std::lock_guard lock(timerMutex_);
    timerStop_ = false;
  }
  timer_ = std::thread([this, period] {
    std::unique_lock lock(timerMutex_);
    while (!timerStop_) {
      // Unlocked during the push, so that StopTimer can set the flag while a write is under way.
      lock.unlock();
      PushNow();
      lock.lock();
      timerWake_.wait_for(lock, period, [this] { return timerStop_; });
    }
  });
}

void PushDevice::StopTimer() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's check
    // of the flag and its wait.
    std::lock_guard lock(timerMutex_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

// ---------------------------------------------------------------------------------------------

QX2450WDevice::QX2450WDevice() { Start(); }
// The timer thread calls Frames(), which reads devices_, so it must have ended before this part of
// the object goes. The other device classes keep the same order.
QX2450WDevice::~QX2450WDevice() {
  StopTimer();
  Stop();
}

void QX2450WDevice::SetValues(int address, const Values& values) {
  std::lock_guard lock(mutex_);
  devices_[address] = values;
}

Bytes QX2450WDevice::Frame(int address, const Values& values) {
  char head[8];
  std::snprintf(head, sizeof head, "#%02d", address);
  std::string text = head;
  for (double v : values) text += Number7(v);
  return Text(text + "\r\n");
}

// The map is sorted, so frames go out by ascending address, whatever the order of the SetValues
// calls.
std::vector<Bytes> QX2450WDevice::Frames() {
  std::vector<Bytes> out;
  for (const auto& [address, values] : devices_) out.push_back(Frame(address, values));
  return out;
}

QX520THDevice::QX520THDevice() { Start(); }
QX520THDevice::~QX520THDevice() {
  StopTimer();
  Stop();
}

void QX520THDevice::SetValues(const std::string& id, double temperature, double humidity) {
  std::lock_guard lock(mutex_);
  devices_[id] = {temperature, humidity};
}

// Humidity goes before temperature, the reverse of the parameters: "12", 23.4, 55.0 gives
// "+NVn:0,12,0,0226,00EA".
Bytes QX520THDevice::Line(const std::string& id, double temperature, double humidity) {
  return Text("+NVn:0," + id + ",0," + Hex16(humidity) + "," + Hex16(temperature) + "\r\n");
}

std::vector<Bytes> QX520THDevice::Frames() {
  std::vector<Bytes> out;
  for (const auto& [id, v] : devices_) out.push_back(Line(id, v.first, v.second));
  return out;
}

QX530THPushDevice::QX530THPushDevice() { Start(); }
QX530THPushDevice::~QX530THPushDevice() {
  StopTimer();
  Stop();
}

void QX530THPushDevice::SetChannels(int address, const Channels& channels, bool status) {
  std::lock_guard lock(mutex_);
  devices_[address] = {channels, status};
}

// A negative `count` stands for the real number of channels. Any other value changes only the
// count byte, not the channel data, which gives a frame whose count disagrees with its content.
// Tenths go high byte first: -5.5 is FF C9.
Bytes QX530THPushDevice::Frame(int address, const Channels& channels, bool status, int count) {
  Bytes frame = {0x55, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  frame.push_back(static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(channels.size())));
  for (const auto& [t, h] : channels) {
    const auto temperature = static_cast<uint16_t>(static_cast<int16_t>(std::lround(t * 10)));
    const auto humidity = static_cast<uint16_t>(std::lround(h * 10));
    frame.push_back(static_cast<uint8_t>(temperature >> 8));
    frame.push_back(static_cast<uint8_t>(temperature & 0xFF));
    frame.push_back(static_cast<uint8_t>(humidity >> 8));
    frame.push_back(static_cast<uint8_t>(humidity & 0xFF));
  }
  frame.push_back(status ? 0x80 : 0x00);
  frame.push_back(static_cast<uint8_t>(address));
  // Gets the otherwise finished frame, so a new field has to be added above this line.
  AppendCrc(&frame);
  return frame;
}

std::vector<Bytes> QX530THPushDevice::Frames() {
  std::vector<Bytes> out;
  for (const auto& [address, d] : devices_) out.push_back(Frame(address, d.first, d.second));
  return out;
}

QX530THCDevice::QX530THCDevice() { Start(); }
QX530THCDevice::~QX530THCDevice() {
  StopTimer();
  Stop();
}

void QX530THCDevice::SetValues(const std::string& id, double temperature, double humidity) {
  std::lock_guard lock(mutex_);
  devices_[id] = {temperature, humidity};
}

// The identifier goes in as given; only one of two characters gives the 61 characters, 1 + 2 + 8 *
// 7 + 2. Humidity comes first here too.
Bytes QX530THCDevice::Line(const std::string& id, double temperature, double humidity) {
  std::string text = "#" + id + Number7(humidity) + Number7(temperature);
  for (int i = 0; i < 6; ++i) text += "+000.00";
  return Text(text + "\r\n");
}

std::vector<Bytes> QX530THCDevice::Frames() {
  std::vector<Bytes> out;
  for (const auto& [id, v] : devices_) out.push_back(Line(id, v.first, v.second));
  return out;
}

}  // namespace sim
