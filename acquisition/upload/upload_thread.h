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
//
// A stop never waits long for a silent server: the run may end its cycle within kUploadStopGrace,
// then its connection is shut down and it has kUploadInterruptGrace more; a run still inside a
// connect after that is left to end on its own (it touches nothing but its own state and never
// reads a channel again).

#include "acquisition/manager/acquisition_services.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

class CChannel;

inline constexpr const char* kUploadConnectFailedText = "上传数据失败,无法连接数据库!";
inline constexpr const char* kUploadCaption = "上传数据";
inline constexpr std::chrono::milliseconds kUploadStopGrace{500};
inline constexpr std::chrono::milliseconds kUploadInterruptGrace{1000};

class CUploadThread : public IUploadControl {
 public:
  CUploadThread() = default;
  ~CUploadThread() override;
  CUploadThread(const CUploadThread&) = delete;
  CUploadThread& operator=(const CUploadThread&) = delete;

  bool IsRunning() override;
  // Starts a run with the settings and the running areas' channels (they outlive the run).
  void Start(const DUploadSettings& settings, const std::vector<CChannel*>& channels) override;
  // Ends the run within kUploadStopGrace + kUploadInterruptGrace; the thread closes its own
  // connection.
  void Stop() override;

  // Finished cycles of the current run (tests wait for them).
  int GetCycleCount() const { return m_cycles ? m_cycles->load() : 0; }
  // Runs whose thread has not ended yet, in every upload thread object (a stopped run left inside
  // a connect counts until it ends).
  static int GetLiveRuns();

 private:
  struct Run;
  static void UploadThreadProc(const std::shared_ptr<Run>& run, DUploadSettings settings,
                               std::vector<CChannel*> channels);

  std::shared_ptr<Run> m_run;
  std::shared_ptr<std::atomic<int>> m_cycles;
};

// Installs (or removes) the program's upload thread as the driver manager's upload control.
void InstallUploadControl(bool install);
