#pragma once
// An alarm sound of the warning manager: while it is on, a player thread plays a WAVE sound over and
// over. The sound is the wave file that the profile names (section "ConnectSetWarn", the sound's
// key), read each time the sound starts, or the program's built-in sound when that file is missing
// or cannot be played. The player is pluggable: the program plays through ALSA, tests record.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A manual-reset event: Set wakes every waiter until Reset.
class DStopEvent {
 public:
  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event is set (at once or within `milliseconds`).
  bool Wait(int milliseconds) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_set = false;
};

// Plays one sound in a loop on the calling (player) thread.
class IWarnSoundPlayer {
 public:
  virtual ~IWarnSoundPlayer() = default;
  // Plays `wave` (the bytes of a RIFF WAVE file; `name` says where they came from: a file path or
  // ":/sounds/...") over and over until `stop` is set, then returns true. Returns false at once
  // when the bytes are no sound it can play, so the caller can try the built-in sound. A missing
  // output device is no failure: the player waits for `stop` in silence.
  virtual bool PlayLoop(const QByteArray& wave, const QString& name, const DStopEvent& stop) = 0;
};

class CWarnSound {
 public:
  // Built-in WAVE resources: 394 the first-level sound, 395 the second-level and offline sound.
  static constexpr int kLevel1Resource = 394;
  static constexpr int kLevel2Resource = 395;

  // `profileKey`: the key of section "ConnectSetWarn" that names the wave file.
  CWarnSound(const QString& profileKey, int resourceId);
  // Switches the sound off first.
  virtual ~CWarnSound();
  CWarnSound(const CWarnSound&) = delete;
  CWarnSound& operator=(const CWarnSound&) = delete;

  // The player of later starts; null restores the program's ALSA player. Takes effect at the next
  // On().
  void SetPlayer(std::shared_ptr<IWarnSoundPlayer> player);

  // Starts the player thread when none runs.
  void On();
  // Stops the player thread, if one runs, and waits for it.
  void Off();
  bool IsOn() const;

  const QString& GetProfileKey() const { return m_profileKey; }
  int GetResourceId() const { return m_resourceId; }

  // The Qt resource path of a built-in sound (":/sounds/alarm_level1.wav"), empty for other ids.
  static QString BuiltInPath(int resourceId);
  static QByteArray LoadBuiltIn(int resourceId);

 private:
  void PlayerThread(std::shared_ptr<IWarnSoundPlayer> player);

  DStopEvent m_stop;
  QString m_profileKey;
  int m_resourceId;
  mutable std::mutex m_mutex;  // the thread object and the player
  std::thread m_thread;
  std::shared_ptr<IWarnSoundPlayer> m_player;
};
