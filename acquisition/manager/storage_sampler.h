#pragma once
// The sampler: a thread on the clock that, at each whole second (CStorageSchedule), reads the
// channels due in that second into the waiting queue (history rows and their alarm rows, stamped
// with that second and holding the values the drivers have then) and appends them to the daily
// backup file. It never waits on the database: the writer (CStorageWriter) stores what it queues.
// A second it missed itself by more than the schedule's catch-up (the machine slept, the process
// was stopped, the clock jumped forward) gets no row: a gap, counted and told. A clock set back is
// told once and sampling goes on at the new time.

#include "acquisition/manager/acquisition_services.h"
#include "acquisition/manager/storage_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CChannel;
class CDevice;
class CDrive;
class CStorageMonitor;
class CStorageSchedule;

class CStorageSampler {
 public:
  // Appends the rows due at `second` of every running area (the driver manager's maps); leaves
  // them alone once `stop` is set.
  using Collect = std::function<void(int64_t second, std::vector<DStorageRow>& rows, const std::atomic<bool>& stop)>;
  using BackupFactory = std::function<std::unique_ptr<IBackupWriter>()>;

  CStorageSampler(std::shared_ptr<CStorageQueue> queue, std::shared_ptr<CStorageMonitor> monitor, Collect collect,
                  BackupFactory backupFactory, std::chrono::milliseconds period);
  ~CStorageSampler();
  CStorageSampler(const CStorageSampler&) = delete;
  CStorageSampler& operator=(const CStorageSampler&) = delete;

  void Start();
  // Sets the stop flag; the caller then lets the collector see it (the maps lock) and calls Join.
  void RequestStop();
  void Join();
  const std::atomic<bool>& StopFlag() const { return m_stop; }

  // One second's sample: the due rows into the queue and the backup file. Returns the rows queued.
  // `repeated`: the second was sampled before the clock was set back onto it (DStorageRow::repeated).
  static size_t SampleSecond(int64_t second, const Collect& collect, IBackupWriter* backup, CStorageQueue& queue,
                             CStorageMonitor& monitor, const std::atomic<bool>& stop, bool repeated = false);
  // The due rows of one device whose driver is `driver`, at `now` (`timeText` its text): the
  // device's rule when it saves as a whole, each channel's own rule otherwise.
  static void SampleDevice(CDevice& device, CDrive& driver, const QString& areaName, int64_t now,
                           const QString& timeText, std::vector<DStorageRow>& rows, const std::atomic<bool>& stop);
  // The history row of a reading of the channel: its keys and eight limits with the time text and
  // the values. The caller holds the channel's lock.
  static DHistoryRow HistoryRow(CChannel& channel, const QString& time, float value1, float value2);
  // Tells the user of the backup files that could not be written.
  static void ReportBackup(CStorageMonitor& monitor, IBackupWriter* backup);

 private:
  void Run();
  // Waits until the schedule's next second is due and returns it (-1 when asked to stop).
  int64_t WaitForSecond(CStorageSchedule& schedule);

  std::shared_ptr<CStorageQueue> m_queue;
  std::shared_ptr<CStorageMonitor> m_monitor;
  Collect m_collect;
  BackupFactory m_backupFactory;
  std::chrono::milliseconds m_period;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
};
