#pragma once
// Simulators of the serial push models on pseudo-terminals. Each plays a line of devices that send
// their frames on their own: all frames at once on demand (PushNow) or on a timer, with settable
// values, optional garbage before each frame and a write split in two pieces.
//
//   QX2450WDevice     '#' + two-digit address + eight "%+07.2f" numbers + CR LF (61 characters)
//   QX520THDevice     "+NVn:0," + identifier + ",0," + humidity and temperature as "%04X" tenths + CR LF
//   QX530THPushDevice 0x55, ten header bytes, channel count, tenths per channel, status, address, CRC
//   QX530THCDevice    '#' + two-character identifier + humidity, temperature and six more "%+07.2f"
//                     numbers + CR LF (61 characters)

#include "tests/sim/pty_device.h"

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class PushDevice : public PtyDevice {
 public:
  ~PushDevice() override;

  // Written before every frame.
  void SetGarbage(const Bytes& garbage);
  // Every write goes out in two pieces, the first `firstPart` bytes long, `gap` apart (0: whole).
  void SetSplit(std::size_t firstPart, Ms gap);
  // The frames of every device in one write (or two pieces). False when it could not be written.
  bool PushNow();
  // The bytes PushNow writes.
  Bytes CurrentBytes();
  // Pushes every `period` until StopTimer.
  void StartTimer(Ms period);
  void StopTimer();

 protected:
  // One frame per device; called with mutex_ held.
  virtual std::vector<Bytes> Frames() = 0;
  Bytes Answer(const Bytes&) override { return {}; }

  std::mutex mutex_;

 private:
  Bytes garbage_;
  std::size_t splitFirst_ = 0;
  Ms splitGap_{0};
  std::mutex timerMutex_;
  std::condition_variable timerWake_;
  bool timerStop_ = false;
  std::thread timer_;
};

class QX2450WDevice : public PushDevice {
 public:
  using Values = std::array<double, 8>;
  QX2450WDevice();
  ~QX2450WDevice() override;
  void SetValues(int address, const Values& values);
  static Bytes Frame(int address, const Values& values);

 protected:
  std::vector<Bytes> Frames() override;

 private:
  std::map<int, Values> devices_;
};

class QX520THDevice : public PushDevice {
 public:
  QX520THDevice();
  ~QX520THDevice() override;
  void SetValues(const std::string& id, double temperature, double humidity);
  static Bytes Line(const std::string& id, double temperature, double humidity);

 protected:
  std::vector<Bytes> Frames() override;

 private:
  std::map<std::string, std::pair<double, double>> devices_;
};

class QX530THPushDevice : public PushDevice {
 public:
  using Channels = std::vector<std::pair<double, double>>;  // temperature, humidity per channel
  QX530THPushDevice();
  ~QX530THPushDevice() override;
  void SetChannels(int address, const Channels& channels, bool status = false);
  // `count` is the channel count byte (normally channels.size()).
  static Bytes Frame(int address, const Channels& channels, bool status = false, int count = -1);

 protected:
  std::vector<Bytes> Frames() override;

 private:
  std::map<int, std::pair<Channels, bool>> devices_;
};

class QX530THCDevice : public PushDevice {
 public:
  QX530THCDevice();
  ~QX530THCDevice() override;
  void SetValues(const std::string& id, double temperature, double humidity);
  static Bytes Line(const std::string& id, double temperature, double humidity);

 protected:
  std::vector<Bytes> Frames() override;

 private:
  std::map<std::string, std::pair<double, double>> devices_;
};

}  // namespace sim
