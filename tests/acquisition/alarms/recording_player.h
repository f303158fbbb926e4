#pragma once
// A sound player for the tests: it records which sound starts and stops instead of playing it.
// Like the ALSA player it refuses bytes that are no RIFF WAVE file, so the built-in sound follows.

#include "acquisition/alarms/warn_sound.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class RecordingPlayer : public IWarnSoundPlayer {
 public:
  struct Event {
    bool started;  // false: stopped
    QString name;
  };

  bool PlayLoop(const QByteArray& wave, const QString& name, const DStopEvent& stop) override {
    if (!wave.startsWith("RIFF")) return false;
    Record(true, name);
    stop.Wait(-1);
    Record(false, name);
    return true;
  }

  // The sound that plays now; empty while silent.
  QString Playing() const {
    std::lock_guard lock(m_mutex);
    return m_playing;
  }

  // Waits until `name` plays (empty: until silence).
  bool WaitPlaying(const QString& name, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_playing == name; });
  }

  std::vector<Event> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  // The most sounds that played at the same time.
  int MaxConcurrent() const {
    std::lock_guard lock(m_mutex);
    return m_maxRunning;
  }

  int StartCount() const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const Event& e : m_events) count += e.started ? 1 : 0;
    return count;
  }

 private:
  void Record(bool started, const QString& name) {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back({started, name});
      if (started) {
        ++m_running;
        if (m_running > m_maxRunning) m_maxRunning = m_running;
        m_playing = name;
      } else {
        --m_running;
        if (m_playing == name) m_playing.clear();
      }
    }
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Event> m_events;
  QString m_playing;
  int m_running = 0;
  int m_maxRunning = 0;
};
