#pragma once
// Playing RIFF WAVE sounds through ALSA, for the alarm sounds. The output device is a setting
// (profile section "Settings", key "SoundDevice", default "default"). A machine without a usable
// device plays nothing and says so once on standard error; that is never a failure.

#include "acquisition/alarms/warn_sound.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace platform {

// The sample data and format of a RIFF WAVE file: PCM with 8, 16, 24 or 32 bits per sample, or
// 32-bit IEEE float, in any number of channels (also in the extensible form).
struct WaveData {
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  bool isFloat = false;
  int blockAlign = 0;  // bytes of one frame
  QByteArray samples;  // whole frames only

  // Parses the file's bytes; false (and `error` says why) for anything it cannot play.
  static bool Parse(const QByteArray& file, WaveData* out, QString* error = nullptr);
};

class AlsaWavePlayer : public IWarnSoundPlayer {
 public:
  static constexpr const char* kSection = "Settings";
  static constexpr const char* kDeviceKey = "SoundDevice";
  static constexpr const char* kDefaultDevice = "default";

  // An empty device name reads the profile setting each time a sound starts.
  explicit AlsaWavePlayer(const QString& deviceName = QString());

  bool PlayLoop(const QByteArray& wave, const QString& name, const DStopEvent& stop) override;

  // The device that the next sound goes to.
  QString DeviceName() const;

 private:
  QString m_deviceName;
};

}  // namespace platform
