#pragma once
// Upload of readings to a remote MySQL database. While acquisition runs and upload is on, one
// thread connects to the configured server (profile section "UpLoadSet") and, every interval,
// inserts the latest temperature and humidity of every online channel that has a report number
// into the table uploadtemphumiditytem. The driver manager starts and stops it around every change
// of the running areas and hands it their channels.
//
// The connection has a 5-second connect time-out and no automatic reconnection: a ping at each
// cycle finds a dropped connection, which is made again, and a cycle whose connection cannot be
// made is skipped. The first failed connection of a run is told to the user once, without the
// thread waiting for the box.

#include "acquisition/manager/acquisition_services.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class CChannel;

inline constexpr const char* kUploadConnectFailedText = "上传数据失败,无法连接数据库!";
inline constexpr const char* kUploadCaption = "上传数据";

class CUploadThread : public IUploadControl {
 public:
  CUploadThread() = default;
  ~CUploadThread() override;
  CUploadThread(const CUploadThread&) = delete;
  CUploadThread& operator=(const CUploadThread&) = delete;

  bool IsRunning() override;
  // Starts a run with the settings and the running areas' channels (they outlive the run).
  void Start(const DUploadSettings& settings, const std::vector<CChannel*>& channels) override;
  // Ends the run; the thread closes its own connection.
  void Stop() override;

  // Finished cycles of the current run (tests wait for them).
  int GetCycleCount() const { return m_cycles.load(); }

 private:
  void UploadThreadProc(DUploadSettings settings, std::vector<CChannel*> channels);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;  // guarded by m_mutex
  std::atomic<int> m_cycles{0};
  std::thread m_thread;
};

// Installs (or removes) the program's upload thread as the driver manager's upload control.
void InstallUploadControl(bool install);
