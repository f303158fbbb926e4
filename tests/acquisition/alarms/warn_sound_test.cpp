// The alarm sounds: the built-in WAVE resources, the WAVE reader, the ALSA player on a machine
// without sound and on ALSA's null device, and a sound's start and stop with the wave file that
// the profile names.

#include "acquisition/alarms/alsa_wave_player.h"
#include "acquisition/alarms/warn_sound.h"
#include "platform/profile.h"
#include "tests/acquisition/alarms/recording_player.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// A WAVE file from its parts: format tag, channels, rate, bits, extra format bytes, data.
QByteArray Wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const QByteArray& data,
                const QByteArray& extra = QByteArray(), bool dataFirst = false) {
  auto le16 = [](uint16_t v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
  };
  auto le32 = [](uint32_t v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
  };
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  QByteArray fmt = le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits) + extra;
  const QByteArray fmtChunk = QByteArray("fmt ") + le32(static_cast<uint32_t>(fmt.size())) + fmt;
  QByteArray dataChunk = QByteArray("data") + le32(static_cast<uint32_t>(data.size())) + data;
  if (data.size() & 1) dataChunk.append('\0');
  const QByteArray body = QByteArray("WAVE") + QByteArray("LIST") + le32(2) + QByteArray("xy") +
                          (dataFirst ? dataChunk + fmtChunk : fmtChunk + dataChunk);
  return QByteArray("RIFF") + le32(static_cast<uint32_t>(body.size())) + body;
}

TEST(WaveData, TheBuiltInSoundsAreShortMonoPcm) {
  for (int id : {CWarnSound::kLevel1Resource, CWarnSound::kLevel2Resource}) {
    platform::WaveData wave;
    QString error;
    ASSERT_TRUE(platform::WaveData::Parse(CWarnSound::LoadBuiltIn(id), &wave, &error)) << id << " " << error.toStdString();
    EXPECT_EQ(wave.channels, 1);
    EXPECT_EQ(wave.sampleRate, 16000);
    EXPECT_EQ(wave.bitsPerSample, 16);
    EXPECT_FALSE(wave.isFloat);
    EXPECT_GT(wave.samples.size(), 16000);
  }
  EXPECT_TRUE(CWarnSound::LoadBuiltIn(396).isEmpty());
}

TEST(WaveData, ReadsEveryPlayableFormAndRefusesTheRest) {
  platform::WaveData wave;
  // Extensible 24-bit stereo, after an unknown chunk; a last half frame is left out.
  QByteArray extensible(24, '\0');
  extensible[0] = 22;
  extensible[8] = 1;  // sub-format PCM
  ASSERT_TRUE(platform::WaveData::Parse(Wave(0xFFFE, 2, 48000, 24, QByteArray(6 * 10 + 3, 'x'), extensible), &wave));
  EXPECT_EQ(wave.channels, 2);
  EXPECT_EQ(wave.bitsPerSample, 24);
  EXPECT_EQ(wave.samples.size(), 60);
  ASSERT_TRUE(platform::WaveData::Parse(Wave(3, 1, 8000, 32, QByteArray(16, '\0')), &wave));
  EXPECT_TRUE(wave.isFloat);
  ASSERT_TRUE(platform::WaveData::Parse(Wave(1, 1, 8000, 8, QByteArray(5, '\x80')), &wave));
  EXPECT_EQ(wave.samples.size(), 5);

  struct Bad {
    const char* what;
    QByteArray file;
  };
  const Bad bad[] = {
      {"empty", QByteArray()},
      {"no RIFF", QByteArray("RIFX0000WAVE")},
      {"compressed", Wave(2, 1, 8000, 4, QByteArray(16, '\0'))},
      {"12 bits", Wave(1, 1, 8000, 12, QByteArray(16, '\0'))},
      {"no channel", Wave(1, 0, 8000, 16, QByteArray(16, '\0'))},
      {"rate 10", Wave(1, 1, 10, 16, QByteArray(16, '\0'))},
      {"no samples", Wave(1, 1, 8000, 16, QByteArray(1, '\0'))},
      {"data first", Wave(1, 1, 8000, 16, QByteArray(16, '\0'), QByteArray(), true)},
      {"cut in the format", Wave(1, 1, 8000, 16, QByteArray(16, '\0')).left(30)},
      {"no data chunk", Wave(1, 1, 8000, 16, QByteArray()).left(44)},
  };
  for (const Bad& b : bad) {
    QString error;
    EXPECT_FALSE(platform::WaveData::Parse(b.file, &wave, &error)) << b.what;
    EXPECT_FALSE(error.isEmpty()) << b.what;
  }
}

TEST(AlsaWavePlayer, AMissingDeviceIsSilentAndNoFailure) {
  platform::AlsaWavePlayer player(QStringLiteral("orvalis_no_such_device"));
  DStopEvent stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.Set();
  });
  EXPECT_TRUE(player.PlayLoop(CWarnSound::LoadBuiltIn(CWarnSound::kLevel1Resource), QStringLiteral("x"), stop));
  stopper.join();
  // Bytes that are no sound are refused at once, so the caller can fall back.
  EXPECT_FALSE(player.PlayLoop(QByteArray("junk"), QStringLiteral("junk"), stop));
}

TEST(AlsaWavePlayer, PlaysInALoopOnTheNullDeviceUntilStopped) {
  platform::AlsaWavePlayer player(QStringLiteral("null"));
  DStopEvent stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.Set();
  });
  EXPECT_TRUE(player.PlayLoop(CWarnSound::LoadBuiltIn(CWarnSound::kLevel2Resource), QStringLiteral("x"), stop));
  stopper.join();
}

TEST(AlsaWavePlayer, TheDeviceIsASetting) {
  testsupport::ProgramFolder folder;
  platform::AlsaWavePlayer player;
  EXPECT_EQ(player.DeviceName(), QStringLiteral("default"));
  platform::Profile::App().WriteString(QStringLiteral("Settings"), QStringLiteral("SoundDevice"), QStringLiteral("hw:1,0"));
  EXPECT_EQ(player.DeviceName(), QStringLiteral("hw:1,0"));
}

TEST(WarnSound, ReadsItsWaveFileAtEveryStart) {
  // The program's application object exists before any alarm sounds. Without one the player
  // thread, which makes the first Qt objects here, would count as Qt's main thread for as long as
  // the profile it opened lives, and the data Qt keeps for this thread would never be freed.
  static int argc = 0;
  static QCoreApplication app(argc, nullptr);
  testsupport::ProgramFolder folder;
  auto player = std::make_shared<RecordingPlayer>();
  CWarnSound sound(QStringLiteral("AlarmSoundLevel1"), CWarnSound::kLevel1Resource);
  sound.SetPlayer(player);

  sound.On();
  EXPECT_TRUE(player->WaitPlaying(QStringLiteral(":/sounds/alarm_level1.wav")));
  EXPECT_TRUE(sound.IsOn());
  sound.On();  // already on: nothing new starts
  sound.Off();
  EXPECT_FALSE(sound.IsOn());
  EXPECT_EQ(player->Playing(), QString());

  const QString path = folder.file(QStringLiteral("mine.wav"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(CWarnSound::LoadBuiltIn(CWarnSound::kLevel2Resource));
  file.close();
  platform::Profile::App().WriteString(QStringLiteral("ConnectSetWarn"), QStringLiteral("AlarmSoundLevel1"), path);
  sound.On();
  EXPECT_TRUE(player->WaitPlaying(path));
  sound.Off();

  // A file that has gone: the built-in sound.
  QFile::remove(path);
  sound.On();
  EXPECT_TRUE(player->WaitPlaying(QStringLiteral(":/sounds/alarm_level1.wav")));
  sound.Off();
  EXPECT_EQ(player->StartCount(), 3);
  EXPECT_EQ(player->MaxConcurrent(), 1);
}

}  // namespace
