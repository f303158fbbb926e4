/*
 * Plays an alarm sound on a thread of its own until it is told to end. On() clears the stop event
 * and starts the thread, which tries the wave file from the profile and then the built-in sound;
 * Off() sets the event and joins. A running thread learns of the stop through the event alone, so
 * a player has to return once it is set.
 */
#include "acquisition/alarms/warn_sound.h"

#include "acquisition/alarms/alsa_wave_player.h"
#include "platform/profile.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <system_error>

namespace {

// A wave file larger than this is not read; the built-in sound plays instead.
constexpr qint64 kMaxWaveFileBytes = 64ll * 1024 * 1024;

std::shared_ptr<IWarnSoundPlayer> DefaultPlayer() {
  static const std::shared_ptr<IWarnSoundPlayer> player = std::make_shared<platform::AlsaWavePlayer>();
  return player;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DStopEvent

void DStopEvent::Set() {
  {
    std::lock_guard lock(m_mutex);
    m_set = true;
  }
  m_changed.notify_all();
}

void DStopEvent::Reset() {
  std::lock_guard lock(m_mutex);
  m_set = false;
}

bool DStopEvent::IsSet() const {
  std::lock_guard lock(m_mutex);
  return m_set;
}

bool DStopEvent::Wait(int milliseconds) const {
  std::unique_lock lock(m_mutex);
  if (milliseconds < 0) {
    // The predicate covers spurious wake-ups and an event that was set before the wait began.
    m_changed.wait(lock, [this] { return m_set; });
    return true;
  }
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_set; });
}

// ---------------------------------------------------------------------------------------------
// CWarnSound

CWarnSound::CWarnSound(const QString& profileKey, int resourceId) : m_profileKey(profileKey), m_resourceId(resourceId) {}

CWarnSound::~CWarnSound() { Off(); }

void CWarnSound::SetPlayer(std::shared_ptr<IWarnSoundPlayer> player) {
  std::lock_guard lock(m_mutex);
  m_player = std::move(player);
}

void CWarnSound::On() {
  std::lock_guard lock(m_mutex);
  // A thread stays joinable after its function has returned, until Off() joins it, so a second
  // On() does nothing.
  if (m_thread.joinable()) return;
  // The event is still set from the last Off(); left so, the new thread would end at once.
  m_stop.Reset();
  std::shared_ptr<IWarnSoundPlayer> player = m_player ? m_player : DefaultPlayer();
  try {
    m_thread = std::thread(&CWarnSound::PlayerThread, this, std::move(player));
  } catch (const std::system_error& e) {
    // The thread object stays empty here, so IsOn() reports false and a later On() tries again.
    std::fprintf(stderr, "alarm sound: cannot start the player thread: %s\n", e.what());
  }
}

void CWarnSound::Off() {
  std::thread thread;
  {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) return;
    m_stop.Set();
    // The thread is moved out under the lock and joined after it, so IsOn() and SetPlayer() need
    // not wait for the player to finish.
    thread = std::move(m_thread);
  }
  thread.join();
}

bool CWarnSound::IsOn() const {
  std::lock_guard lock(m_mutex);
  return m_thread.joinable();
}

QString CWarnSound::BuiltInPath(int resourceId) {
  switch (resourceId) {
    case kLevel1Resource:
      return QStringLiteral(":/sounds/alarm_level1.wav");
    case kLevel2Resource:
      return QStringLiteral(":/sounds/alarm_level2.wav");
    default:
      return QString();
  }
}

QByteArray CWarnSound::LoadBuiltIn(int resourceId) {
  const QString path = BuiltInPath(resourceId);
  if (path.isEmpty()) return QByteArray();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

void CWarnSound::PlayerThread(std::shared_ptr<IWarnSoundPlayer> player) {
  // The path is read at every start, so a changed setting takes effect at the next alarm.
  const QString path = platform::Profile::App().GetString(QStringLiteral("ConnectSetWarn"), m_profileKey);
  if (!path.isEmpty()) {
    const QFileInfo info(path);
    if (info.isFile() && info.size() <= kMaxWaveFileBytes) {
      QFile file(path);
      if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        if (player->PlayLoop(bytes, path, m_stop)) return;
      }
    }
  }
  // Off() may have come while the file was being read or tried.
  if (m_stop.IsSet()) return;
  // With no playable sound the thread parks here until Off().
  if (!player->PlayLoop(LoadBuiltIn(m_resourceId), BuiltInPath(m_resourceId), m_stop)) m_stop.Wait(-1);
}
