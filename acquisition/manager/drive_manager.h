#pragma once
// Starts and stops acquisition per area (korb::singleton<CDriveManager>): one driver per model and
// COM port or network address, shared by every device that uses it, and the storage thread that
// stores due readings once a second while any driver exists.
//
// StartArea, StopArea and Shutdown run on the interface thread. The storage thread reads the area
// and driver maps without a lock: it is always stopped before they change and started again after.

#include "acquisition/drivers/drive.h"
#include "acquisition/manager/acquisition_services.h"
#include "core/model/device_list.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class CBasicDb;
class CChannel;

class CDriveManager {
 public:
  using BackupFactory = std::function<std::unique_ptr<IBackupWriter>()>;
  using ConnectionFactory = std::function<std::unique_ptr<CBasicDb>()>;

  CDriveManager();
  virtual ~CDriveManager();
  CDriveManager(const CDriveManager&) = delete;
  CDriveManager& operator=(const CDriveManager&) = delete;

  static void SetWarningControl(IWarningControl* control);
  static void SetUploadControl(IUploadControl* control);
  static void SetBackupFactory(BackupFactory factory);
  // The storage thread's own connection (SQLite: a second connection in WAL mode). Without a
  // factory the program's one connection is used.
  static void SetStorageConnectionFactory(ConnectionFactory factory);
  // The storage thread's pass period (one second); tests that drive StorageTick themselves set a
  // long one.
  static void SetStoragePeriod(std::chrono::milliseconds period);

  // 1 when acquisition runs for the area, 0 otherwise.
  int StartArea(const QString& areaName, CDeviceList* devices, QObject* view);
  void StopArea(const QString& areaName);
  void Shutdown();
  // Non-zero while acquisition runs anywhere.
  int GetDriverCount() const { return static_cast<int>(m_drivers.size()); }
  bool IsAreaRunning(const QString& areaName) const { return m_areas.count(areaName) != 0; }
  bool IsStorageRunning() const { return m_storageThread.joinable(); }

  static QString GetDriverKey(const CDevice& device);
  // False when the driver refuses the device (the driver has told the user why).
  bool RegisterDevice(CDrive* driver, const QString& areaName, QObject* view, CDevice& device);
  DUploadSettings LoadUploadSettings();

  // Writes a history row of the channel with the pair's time and values; non-zero when stored.
  int SaveChannelHistory(CChannel* channel, const DValuePair& value, CBasicDb* db = nullptr);

  // One pass of the storage thread at time `now`: finds the due channels and stores them in one
  // transaction. Returns the number of channels stored. Public so tests can drive it step by step.
  int StorageTick(int64_t now, CBasicDb* db, IBackupWriter* backup);

 private:
  struct Area {
    CDeviceList* devices = nullptr;
    QObject* view = nullptr;
  };
  struct DriverEntry {
    std::unique_ptr<CDrive> driver;
    bool running = false;
  };
  struct PendingRow;

  bool StartDriver(DriverEntry& entry, CDevice& device);
  void StartStorageThread();
  void StopStorageThread();
  void StartUpload();
  void StopUpload();
  void StorageThreadProc();
  void CollectDevice(CDevice& device, const QString& areaName, int64_t now, std::vector<PendingRow>& rows);

  std::map<QString, Area> m_areas;
  std::map<QString, DriverEntry> m_drivers;

  std::thread m_storageThread;
  std::atomic<bool> m_storageStop{false};
  std::mutex m_storageMutex;
  std::condition_variable m_storageWake;
};
