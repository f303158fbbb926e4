#pragma once
// Starts and stops acquisition per area (korb::singleton<CDriveManager>): one driver per model and
// COM port or network address, shared by every device that uses it, and the storage thread that
// stores due readings at every whole second of the clock while any driver exists.
//
// StartArea, StopArea and Shutdown run on the interface thread and never wait for the database: the
// storage thread keeps running while drivers exist and reads the area and driver maps under a lock
// that the interface thread takes only to change them. Readings that could not be stored (the
// database did not answer, the storage connection could not be made) are kept and stored with the
// next pass that reaches the database, also by the next run of the thread.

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
struct DHistoryRow;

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
  // Where the storage thread's status text goes (CStorageMonitor); null: nowhere.
  static void SetStorageReport(IStorageReport* report);
  static IStorageReport* GetStorageReport();
  // The bound of the readings kept for a later pass (kStorageWaitingRowsLimit); tests set a small one.
  static void SetStorageWaitingLimit(size_t rows);
  // Makes the storage thread's own connection (SQLite: a second connection in WAL mode). Without a
  // factory the database manager opens a second connection. The program's shared connection is
  // never used: a transaction on it would take in the statements of other threads.
  static void SetStorageConnectionFactory(ConnectionFactory factory);
  // The longest the storage thread waits before it reads the clock again (one second). Passes are
  // due at each whole second of the clock (CStorageSchedule); when a whole period goes by without
  // one (a clock held by SetNowOverride, a period under a second) a pass runs at the current
  // second. A period longer than a second is waited out whole: tests that drive StorageTick
  // themselves set a long one.
  static void SetStoragePeriod(std::chrono::milliseconds period);

  // 1 when acquisition runs for the area, 0 otherwise.
  int StartArea(const QString& areaName, CDeviceList* devices, QObject* view);
  void StopArea(const QString& areaName);
  void Shutdown();
  // Non-zero while acquisition runs anywhere.
  int GetDriverCount() const { return static_cast<int>(m_drivers.size()); }
  bool IsAreaRunning(const QString& areaName) const { return m_areas.count(areaName) != 0; }
  bool IsStorageRunning() const { return m_storage != nullptr; }

  // Serial: "%d%d%d" type code, 1, COM port; network: type code, mode, address, ":" and port.
  static QString GetDriverKey(const CDevice& device);
  // False when the driver refuses the device (the driver has told the user why).
  bool RegisterDevice(CDrive* driver, const QString& areaName, QObject* view, CDevice& device);
  DUploadSettings LoadUploadSettings();

  // Writes a history row of the channel with the pair's time and values; non-zero when stored.
  int SaveChannelHistory(CChannel* channel, const DValuePair& value, CBasicDb* db = nullptr);
  // The history row of a reading of the channel: its keys and its limits as they are now, with the
  // time text and the two values (for writers of batches, CReservoirAreaMgr::InsertHistoryRows).
  static DHistoryRow ChannelHistoryRow(CChannel& channel, const QString& time, float value1, float value2);

  // One pass of the storage thread at time `now`, run on the calling thread: finds the due channels
  // and stores them, with what earlier calls could not store, in one transaction on `db` (null: a
  // connection of its own, made on first use). Returns the number of rows stored. Public so tests
  // can drive it step by step.
  int StorageTick(int64_t now, CBasicDb* db, IBackupWriter* backup);

 private:
  struct Area {
    CDeviceList* devices = nullptr;
    QObject* view = nullptr;
    // Each device with the driver key and identifier it was started with: it is stopped and read
    // by these, whatever its settings say meanwhile.
    std::map<const CDevice*, QString> keys;
    std::vector<std::pair<QString, QString>> started;  // driver key, identifier
  };
  struct DriverEntry {
    std::unique_ptr<CDrive> driver;
    bool running = false;
  };
  struct PendingRow;
  struct StorageRun;
  struct StorageShared;

  bool StartDriver(DriverEntry& entry, CDevice& device);
  void StartStorageThread();
  void StopStorageThread();
  void StartUpload();
  void StopUpload();
  void StorageThreadProc(const std::shared_ptr<StorageRun>& run);
  // Due rows of every running area; the caller holds the maps lock.
  void CollectDue(int64_t now, std::vector<PendingRow>& rows, const std::atomic<bool>& stop);
  // `timeText` is `now` as stored.
  void CollectDevice(CDevice& device, const QString& driverKey, const QString& areaName, int64_t now,
                     const QString& timeText, std::vector<PendingRow>& rows, const std::atomic<bool>& stop);
  // Appends the rows' records to the daily backup file.
  static void AppendBackup(const std::vector<PendingRow>& rows, size_t from, IBackupWriter* backup);
  // Stores the rows in one transaction and empties the list; keeps them when the transaction does
  // not reach the database. Returns the number of rows stored.
  static int WriteRows(CBasicDb& db, std::vector<PendingRow>& rows);
  // After the write of a pass that began at `began` and ends at `now` (the clock's times): when rows still wait (`db` refused them, or
  // is null when no connection could be made), drops the oldest past the bound and tells the user;
  // when none wait, tells that storing works again. `waited`: the rows of earlier passes the pass
  // had (all of them stored now when none wait).
  static void ReportPass(StorageShared& shared, int64_t began, int64_t now, CBasicDb* db,
                         std::vector<PendingRow>& pending, size_t waited);
  // Tells the user of the backup files that could not be written.
  static void ReportBackup(StorageShared& shared, IBackupWriter* backup);
  static std::unique_ptr<CBasicDb> OpenStorageConnection();

  std::map<QString, Area> m_areas;
  std::map<QString, DriverEntry> m_drivers;

  std::shared_ptr<StorageShared> m_shared;
  std::shared_ptr<StorageRun> m_storage;  // the running storage thread, null when none runs
  // StorageTick called directly: its connection and the rows it could not store yet.
  std::unique_ptr<CBasicDb> m_tickDb;
  std::unique_ptr<std::vector<PendingRow>> m_tickPending;
  size_t m_waitingTold = 0;  // readings told as waiting by the last shut-down
};
