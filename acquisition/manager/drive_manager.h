#pragma once
// Starts and stops acquisition per area (korb::singleton<CDriveManager>): one driver per model and
// COM port or network address, shared by every device that uses it, and the storage of readings in
// two threads on two clocks: the sampler (CStorageSampler), which while any driver exists takes the
// due readings at every whole second of the clock into the waiting queue (CStorageQueue) and the
// daily backup file, and the writer (CStorageWriter), which with its own connection drains the
// queue into the database whenever the database answers.
//
// StartArea, StopArea and Shutdown run on the interface thread and never wait for the database: the
// sampler reads the area and driver maps under a lock that the interface thread takes only to
// change them, and never waits on the database itself. Readings that wait stay in the queue across
// stops and starts of the areas; the writer runs until Shutdown, which counts what still waits.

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
class CStorageQueue;
class CStorageSampler;
class CStorageWriter;
struct DHistoryRow;
struct DStorageRow;

// How long deleting devices or channels waits for their readings to be stored, all at once.
inline constexpr std::chrono::seconds kStorageDeletionWait{20};
// How often that wait tells its progress.
inline constexpr std::chrono::milliseconds kStorageDeletionWaitStep{100};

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
  // Where the storage's status text goes (CStorageMonitor); null: nowhere.
  static void SetStorageReport(IStorageReport* report);
  static IStorageReport* GetStorageReport();
  // The bound of the waiting queue (kStorageWaitingRowsLimit); tests set a small one.
  static void SetStorageWaitingLimit(size_t rows);
  // Makes the writer's own connection (SQLite: a second connection in WAL mode). Without a
  // factory the database manager opens a second connection. The program's shared connection is
  // never used: a transaction on it would take in the statements of other threads. A connection
  // handed back not open is one that could not be made, its GetLastError the outage's reason.
  static void SetStorageConnectionFactory(ConnectionFactory factory);
  // The longest the sampler waits before it reads the clock again (one second). Samples are due at
  // each whole second of the clock (CStorageSchedule); when a whole period goes by without one (a
  // clock held by SetNowOverride, a period under a second) a sample is taken at the current second.
  // A period longer than a second is waited out whole: tests that drive StorageTick themselves set
  // a long one.
  static void SetStoragePeriod(std::chrono::milliseconds period);

  // 1 when acquisition runs for the area, 0 otherwise.
  int StartArea(const QString& areaName, CDeviceList* devices, QObject* view);
  void StopArea(const QString& areaName);
  void Shutdown();
  // Non-zero while acquisition runs anywhere.
  int GetDriverCount() const { return static_cast<int>(m_drivers.size()); }
  bool IsAreaRunning(const QString& areaName) const { return m_areas.count(areaName) != 0; }
  bool IsStorageRunning() const { return m_sampler != nullptr; }
  // Readings taken and not yet in the database, those the writer holds included.
  size_t WaitingReadings() const;
  // Waits once until no reading of the devices (area id and device id) waits any more, or `limit`
  // has gone by, calling `progress` about every kStorageDeletionWaitStep with the readings that
  // still wait and the seconds waited (the caller shows it and keeps its window painted). Returns
  // the devices whose readings still wait (empty: every one is stored). Called before devices or
  // channels are deleted, so that their readings are stored under them and never later under a
  // number a new one may take.
  using WaitProgress = std::function<void(size_t waiting, int seconds)>;
  std::vector<std::pair<int, QString>> StoreWaitingReadingsOf(const std::vector<std::pair<int, QString>>& devices,
                                                              std::chrono::milliseconds limit,
                                                              const WaitProgress& progress = {});

  // Serial: "%d%d%d" type code, 1, COM port; network: type code, mode, address, ":" and port.
  static QString GetDriverKey(const CDevice& device);
  // False when the driver refuses the device (the driver has told the user why).
  bool RegisterDevice(CDrive* driver, const QString& areaName, QObject* view, CDevice& device);
  // The second line of the box of a serial port that another model's driver of this program holds:
  // which device of which area holds it (`holder`, its model `holderModel`), and where the refused
  // device (`refused`, its model `refusedModel`) gets another port.
  static QString PortHeldByOwnDeviceText(int port, const QString& area, const QString& holder,
                                         const QString& holderModel, const QString& refused,
                                         const QString& refusedModel);
  DUploadSettings LoadUploadSettings();

  // Writes a history row of the channel with the pair's time and values; non-zero when stored.
  int SaveChannelHistory(CChannel* channel, const DValuePair& value, CBasicDb* db = nullptr);
  // The history row of a reading of the channel: its keys and its limits as they are now, with the
  // time text and the two values (for writers of batches, CReservoirAreaMgr::InsertHistoryRows).
  static DHistoryRow ChannelHistoryRow(CChannel& channel, const QString& time, float value1, float value2);

  // One sample at second `now` and one drain of the writer, run on the calling thread with a queue
  // of its own: finds the due channels and stores them, with what earlier calls could not store, on
  // `db` (null: a connection of its own, made on first use). Returns the number of rows stored.
  // Public so tests can drive it step by step.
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
    int serialPort = 0;  // the COM port a serial driver was started on; 0 for a network one
  };
  struct StorageShared;

  // Starts the entry's driver for the device of `area` (named `areaName`, which may be the area
  // being started and not yet in the map). A serial port that a running driver of another model
  // holds is not opened: the box names the device of this program that holds it.
  bool StartDriver(DriverEntry& entry, const QString& key, CDevice& device, const QString& areaName, const Area& area);
  // The device of a running driver other than the one of `key` that holds serial port `port` (the
  // same number, or a number whose path leads to the same device), and its area's name; null when
  // there is none. `pending` is the area being started, named `pendingName`.
  const CDevice* OwnPortHolder(const QString& key, int port, const QString& pendingName, const Area& pending,
                               QString& holderArea) const;
  void StartStorageThread();
  void StopStorageThread();
  void StopWriter();
  void StartUpload();
  void StopUpload();
  // Due rows of every running area at second `now`; the caller holds the maps lock.
  void CollectDue(int64_t now, std::vector<DStorageRow>& rows, const std::atomic<bool>& stop);
  static std::unique_ptr<CBasicDb> OpenStorageConnection();

  std::map<QString, Area> m_areas;
  std::map<QString, DriverEntry> m_drivers;

  std::shared_ptr<StorageShared> m_shared;
  std::unique_ptr<CStorageSampler> m_sampler;  // null while no driver runs
  std::unique_ptr<CStorageWriter> m_writer;    // from the first start to Shutdown
  // StorageTick called directly: its connection and the rows it could not store yet.
  std::unique_ptr<CBasicDb> m_tickDb;
  std::shared_ptr<CStorageQueue> m_tickQueue;
  size_t m_waitingTold = 0;  // readings told as waiting by the last shut-down
  size_t m_setAsideTold = 0;  // readings set aside told by the last shutdown
};
