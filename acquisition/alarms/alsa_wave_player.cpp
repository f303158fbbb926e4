/*
 * Reads a RIFF WAVE file from memory and plays it over and over on an ALSA device until a stop
 * event is set. WaveData::Parse walks the chunks, checks the format and copies out whole frames;
 * PlayLoop then opens the device and feeds it small pieces, starting again at the first frame when
 * the last is written. The loop relies on the parser's checks, since it divides by the sample rate
 * and the frame size. A device that cannot be opened is reported once per process, and PlayLoop
 * still returns true.
 */
#include "acquisition/alarms/alsa_wave_player.h"

#include "platform/profile.h"

#include <alsa/asoundlib.h>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

uint16_t Read16(const char* p) { return qFromLittleEndian<uint16_t>(p); }
uint32_t Read32(const char* p) { return qFromLittleEndian<uint32_t>(p); }

// Returns false so that a parser check can set its reason and leave in one statement; `error` may
// be null.
bool Fail(QString* error, const char* text) {
  if (error) *error = QString::fromLatin1(text);
  return false;
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// One line on standard error for the first device that cannot be used; later failures are silent.
std::atomic<bool> g_deviceFailureReported{false};

// ALSA's own messages are kept off standard error: the player says what matters in one line.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaLibrary() {
  static std::once_flag once;
  // The ALSA error handler belongs to the whole process, so one setting serves every player.
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
}

void ReportDeviceFailure(const QString& device, int error) {
  // exchange returns the old value, so of several threads that fail together only one prints the
  // line.
  if (g_deviceFailureReported.exchange(true)) return;
  std::fprintf(stderr, "alarm sound: no sound on ALSA device \"%s\": %s\n", device.toLocal8Bit().constData(),
               snd_strerror(error));
}

// Expects a format that Parse accepted, so the default case can only mean 32-bit integers. 24-bit
// samples are packed in three bytes, hence S24_3LE and not the four-byte S24_LE.
snd_pcm_format_t AlsaFormat(const WaveData& wave) {
  if (wave.isFloat) return SND_PCM_FORMAT_FLOAT_LE;
  switch (wave.bitsPerSample) {
    case 8:
      return SND_PCM_FORMAT_U8;
    case 16:
      return SND_PCM_FORMAT_S16_LE;
    case 24:
      return SND_PCM_FORMAT_S24_3LE;
    default:
      return SND_PCM_FORMAT_S32_LE;
  }
}

}  // namespace

bool WaveData::Parse(const QByteArray& file, WaveData* out, QString* error) {
  const char* data = file.constData();
  const qsizetype size = file.size();
  // The header takes 12 bytes: "RIFF", a size and "WAVE". The size is not compared with the real
  // length of the file.
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    return Fail(error, "not a RIFF WAVE file");
  }
  WaveData wave;
  bool haveFormat = false;
  bool haveData = false;
  qsizetype pos = 12;
  // Each chunk starts with a four-byte name and a four-byte length. The walk ends at the first
  // data chunk, so later chunks are not read; unknown chunks before it are skipped.
  while (pos + 8 <= size && !haveData) {
    const char* chunk = data + pos;
    const qsizetype length = Read32(chunk + 4);
    const qsizetype bodyStart = pos + 8;
    // A chunk may claim more bytes than the file holds. Cutting the length here keeps the reads
    // inside the buffer and lets a truncated file play what is there.
    const qsizetype available = std::min<qsizetype>(length, size - bodyStart);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (available < 16) return Fail(error, "short format chunk");
      const char* f = data + bodyStart;
      uint16_t tag = Read16(f);
      wave.channels = Read16(f + 2);
      wave.sampleRate = static_cast<int>(Read32(f + 4));
      wave.blockAlign = Read16(f + 12);
      wave.bitsPerSample = Read16(f + 14);
      if (tag == kFormatExtensible) {
        if (available < 40) return Fail(error, "short extensible format chunk");
        tag = Read16(f + 24);  // the first two bytes of the sub-format GUID
      }
      if (tag == kFormatFloat) {
        wave.isFloat = true;
        if (wave.bitsPerSample != 32) return Fail(error, "unsupported float sample size");
      } else if (tag != kFormatPcm) {
        return Fail(error, "compressed sound format");
      } else if (wave.bitsPerSample != 8 && wave.bitsPerSample != 16 && wave.bitsPerSample != 24 &&
                 wave.bitsPerSample != 32) {
        return Fail(error, "unsupported sample size");
      }
      if (wave.channels < 1 || wave.channels > 8) return Fail(error, "unsupported channel count");
      if (wave.sampleRate < 1000 || wave.sampleRate > 384000) return Fail(error, "unsupported sample rate");
      // Two channels of 16 bits must give 4 bytes a frame. With the checks above this also makes
      // blockAlign at least 1, which the divisions by it need.
      if (wave.blockAlign != wave.channels * wave.bitsPerSample / 8) return Fail(error, "inconsistent block size");
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail(error, "data before the format chunk");
      // A partial frame at the end is cut off: 1003 bytes with 4-byte frames give 250 frames, or
      // 1000 bytes.
      const qsizetype whole = available / wave.blockAlign * wave.blockAlign;
      if (whole <= 0) return Fail(error, "no samples");
      wave.samples = file.mid(bodyStart, whole);
      haveData = true;
    }
    // Chunks are padded to an even length, so a chunk of 5 bytes takes 6. The claimed length is
    // used here, so a truncated chunk moves past the end and stops the walk.
    pos = bodyStart + length + (length & 1);
  }
  if (!haveFormat) return Fail(error, "no format chunk");
  if (!haveData) return Fail(error, "no data chunk");
  // `out` is written only on success; after a failure it keeps what it held.
  if (out) *out = std::move(wave);
  return true;
}

AlsaWavePlayer::AlsaWavePlayer(const QString& deviceName) : m_deviceName(deviceName) {}

QString AlsaWavePlayer::DeviceName() const {
  if (!m_deviceName.isEmpty()) return m_deviceName;
  const QString name = Profile::App().GetString(QString::fromLatin1(kSection), QString::fromLatin1(kDeviceKey),
                                                QString::fromLatin1(kDefaultDevice));
  // A key that is there but empty also gives the default device.
  return name.isEmpty() ? QString::fromLatin1(kDefaultDevice) : name;
}

bool AlsaWavePlayer::PlayLoop(const QByteArray& file, const QString& /*name*/, const DStopEvent& stop) {
  WaveData wave;
  if (!WaveData::Parse(file, &wave)) return false;

  const QString device = DeviceName();
  SilenceAlsaLibrary();
  snd_pcm_t* pcm = nullptr;
  // Non-blocking mode keeps a busy device from holding up the open, and it is why a write below
  // can return -EAGAIN.
  int result = snd_pcm_open(&pcm, device.toLocal8Bit().constData(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (result >= 0) {
    result = snd_pcm_set_params(pcm, AlsaFormat(wave), SND_PCM_ACCESS_RW_INTERLEAVED,
                                static_cast<unsigned>(wave.channels), static_cast<unsigned>(wave.sampleRate),
                                1 /* resample */, 200000 /* us */);
  }
  if (result < 0) {
    if (pcm) snd_pcm_close(pcm);
    ReportDeviceFailure(device, result);
    // With no device the call waits on the stop event, as if the sound were playing, and does not
    // come back at once to a caller that might start it again. False is kept for data that cannot
    // be parsed.
    stop.Wait(-1);
    return true;
  }

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(wave.samples.size() / wave.blockAlign);
  // One write holds a twentieth of a second, 2205 frames at 44100 Hz, so the stop event is looked
  // at often.
  const snd_pcm_uframes_t chunk = static_cast<snd_pcm_uframes_t>(std::max(1, wave.sampleRate / 20));
  snd_pcm_uframes_t position = 0;
  unsigned long long played = 0;  // frames handed to the device
  while (!stop.IsSet()) {
    // A device that takes samples faster than they play (a null sink) is paced by the clock.
    const double ahead = static_cast<double>(played) / wave.sampleRate -
                         std::chrono::duration<double>(Clock::now() - started).count();
    if (ahead > 0.3) {
      // With 22050 frames written at 44100 Hz after 0.1 s, the device is 0.4 s ahead and the wait
      // is about 200 ms, which leaves 0.2 s in hand. Waiting on the stop event lets a stop cut the
      // pause short.
      if (stop.Wait(static_cast<int>((ahead - 0.2) * 1000))) break;
      continue;
    }
    const int ready = snd_pcm_wait(pcm, 100);
    if (ready < 0) {
      // snd_pcm_recover prepares the device again after an underrun or a suspend; playing then
      // goes on from the same position.
      if (snd_pcm_recover(pcm, ready, 1) < 0) break;
      continue;
    }
    if (ready == 0) continue;
    // The last piece of the sound may be shorter than a chunk, so a write does not read past the
    // samples.
    const snd_pcm_uframes_t count = std::min(chunk, frames - position);
    const snd_pcm_sframes_t written =
        snd_pcm_writei(pcm, wave.samples.constData() + position * static_cast<snd_pcm_uframes_t>(wave.blockAlign), count);
    if (written == -EAGAIN) continue;
    if (written < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
        ReportDeviceFailure(device, static_cast<int>(written));
        stop.Wait(-1);
        break;
      }
      continue;
    }
    // A write may take fewer frames than offered, so both counters follow what was accepted.
    // `played` is not reset when the sound starts again, as it is measured against the clock since
    // the start.
    played += static_cast<unsigned long long>(written);
    position += static_cast<snd_pcm_uframes_t>(written);
    if (position >= frames) position = 0;
  }
  // Drops the frames still queued, so the sound ends at once; draining would play them out first.
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
  return true;
}

}  // namespace platform
