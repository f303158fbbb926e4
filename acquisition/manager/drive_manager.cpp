#include "acquisition/manager/drive_manager.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_types.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/number_format.h"
#include "platform/profile.h"

#include <algorithm>
#include <chrono>
#include <limits>

using korb::lock_space::scoped_lock;

namespace {

std::mutex g_hookMutex;
std::atomic<IWarningControl*> g_warning{nullptr};
std::atomic<IUploadControl*> g_upload{nullptr};
CDriveManager::BackupFactory g_backupFactory;
CDriveManager::ConnectionFactory g_connectionFactory;

constexpr int64_t kFlushSeconds = 30 * 60;
std::atomic<int64_t> g_storagePeriodMs{1000};

}  // namespace

// One channel's rows of a storage pass, gathered under the channel's lock and written afterwards.
struct CDriveManager::PendingRow {
  DHistoryRow history;
  bool hasWarn = false;
  DWarnRow warn;
  QString deviceName;
  QString channelName;
  QString areaName;
};

void CDriveManager::SetWarningControl(IWarningControl* control) { g_warning.store(control); }
void CDriveManager::SetUploadControl(IUploadControl* control) { g_upload.store(control); }

void CDriveManager::SetBackupFactory(BackupFactory factory) {
  std::lock_guard lock(g_hookMutex);
  g_backupFactory = std::move(factory);
}

void CDriveManager::SetStoragePeriod(std::chrono::milliseconds period) { g_storagePeriodMs = period.count(); }

void CDriveManager::SetStorageConnectionFactory(ConnectionFactory factory) {
  std::lock_guard lock(g_hookMutex);
  g_connectionFactory = std::move(factory);
}

CDriveManager::CDriveManager() = default;

CDriveManager::~CDriveManager() { Shutdown(); }

QString CDriveManager::GetDriverKey(const CDevice& device) {
  const DDeviceSettings s = device.GetSettings();
  if (s.communicateMode == CDevice::kCommSerial) {
    return platform::QFormat("%d%d%d", device.GetTypeCode(), 1, s.serialPort);
  }
  return platform::QFormat("%d%d", device.GetTypeCode(), s.communicateMode) + s.netAddress;
}

bool CDriveManager::RegisterDevice(CDrive* driver, const QString& areaName, QObject* view, CDevice& device) {
  DDeviceInfo info;
  info.areaName = areaName;
  info.deviceId = device.GetSerialNum();
  info.window = view;
  std::vector<CChannel*> channels;
  device.GetChannels(channels);
  for (CChannel* c : channels) {
    const auto no = static_cast<uint16_t>(c->GetChannelNo());
    info.lowestChannel = std::min(info.lowestChannel, no);
    info.highestChannel = std::max(info.highestChannel, no);
  }
  return driver->AddDevice(info) != 0;
}

bool CDriveManager::StartDriver(DriverEntry& entry, CDevice& device) {
  const DDeviceSettings s = device.GetSettings();
  if (s.communicateMode == CDevice::kCommSerial) {
    entry.running = entry.driver->StartSerial(s.serialPort, s.serialBaud, s.sampleInterval);
  } else {
    entry.running = entry.driver->StartNetwork(s.netAddress, s.netPort, s.sampleInterval);
  }
  return entry.running;
}

int CDriveManager::StartArea(const QString& areaName, CDeviceList* devices, QObject* view) {
  if (m_areas.count(areaName)) return 0;
  StopStorageThread();
  StopUpload();
  m_areas[areaName] = Area{devices, view};
  std::vector<CDevice*> list;
  if (devices) devices->GetDevices(list);
  if (list.empty()) {
    StopArea(areaName);
    return 0;
  }
  bool anyRunning = false;
  CHandleDeviceType* chain = korb::singleton<CDeviceFoctory>::Instance()->GetHead();
  for (CDevice* device : list) {
    const QString key = GetDriverKey(*device);
    auto it = m_drivers.find(key);
    if (it != m_drivers.end()) {
      // A device the driver refuses (its address is taken on that line) is not acquired.
      if (!RegisterDevice(it->second.driver.get(), areaName, view, *device)) continue;
      // A driver that runs serves this device too; one whose start failed is tried again.
      if (it->second.running || StartDriver(it->second, *device)) anyRunning = true;
      continue;
    }
    std::unique_ptr<CDrive> driver(chain->CreateDrive(device->GetTypeCode()));
    if (!driver) continue;
    DriverEntry& entry = m_drivers[key];
    entry.driver = std::move(driver);
    RegisterDevice(entry.driver.get(), areaName, view, *device);
    if (StartDriver(entry, *device)) anyRunning = true;
  }
  if (!anyRunning) {
    StopArea(areaName);
    return 0;
  }
  StartStorageThread();
  StartUpload();
  if (IWarningControl* warning = g_warning.load(); warning && !warning->IsModemOpen()) {
    warning->LoadSettingsAndOpenModem();
  }
  return 1;
}

void CDriveManager::StopArea(const QString& areaName) {
  StopStorageThread();
  StopUpload();
  const auto area = m_areas.find(areaName);
  if (area != m_areas.end()) {
    std::vector<CDevice*> list;
    if (area->second.devices) area->second.devices->GetDevices(list);
    m_areas.erase(area);
    for (CDevice* device : list) {
      const auto it = m_drivers.find(GetDriverKey(*device));
      if (it == m_drivers.end()) continue;
      it->second.driver->RemoveDevice(areaName, device->GetSerialNum());
      if (it->second.driver->GetDeviceCount() == 0) {
        std::unique_ptr<CDrive> driver = std::move(it->second.driver);
        m_drivers.erase(it);
        driver->Stop();
      }
    }
  }
  if (!m_drivers.empty()) {
    StartStorageThread();
    StartUpload();
  } else if (IWarningControl* warning = g_warning.load()) {
    warning->StopAndCloseModem();
  }
}

void CDriveManager::Shutdown() {
  StopStorageThread();
  std::vector<QString> areas;
  for (const auto& [name, area] : m_areas) areas.push_back(name);
  for (const QString& name : areas) StopArea(name);
  StopStorageThread();
  StopUpload();
  // Drivers of devices whose area vanished without a stop.
  for (auto& [key, entry] : m_drivers) entry.driver->Stop();
  m_drivers.clear();
  if (IWarningControl* warning = g_warning.load()) warning->StopAndCloseModem();
}

DUploadSettings CDriveManager::LoadUploadSettings() {
  platform::Profile& profile = platform::Profile::App();
  const QString section = QStringLiteral("UpLoadSet");
  DUploadSettings s;
  s.enabled = profile.GetInt(section, QStringLiteral("IsEnableUpLoad"), 0);
  s.host = profile.GetString(section, QStringLiteral("UpLoadIp"), QString());
  s.port = profile.GetInt(section, QStringLiteral("UpLoadPort"), 0);
  s.intervalSeconds = std::max(profile.GetInt(section, QStringLiteral("UpLoadInterval"), 5), 3);
  return s;
}

void CDriveManager::StartUpload() {
  IUploadControl* upload = g_upload.load();
  if (!upload) return;
  const DUploadSettings settings = LoadUploadSettings();
  if (settings.enabled && !upload->IsRunning()) upload->Start(settings);
}

void CDriveManager::StopUpload() {
  if (IUploadControl* upload = g_upload.load()) upload->Stop();
}

// ---------------------------------------------------------------------------------------------
// Storage

void CDriveManager::StartStorageThread() {
  if (m_storageThread.joinable()) return;
  m_storageStop = false;
  m_storageThread = std::thread([this] { StorageThreadProc(); });
}

void CDriveManager::StopStorageThread() {
  if (!m_storageThread.joinable()) return;
  {
    std::lock_guard lock(m_storageMutex);
    m_storageStop = true;
  }
  m_storageWake.notify_all();
  m_storageThread.join();
  m_storageStop = false;
}

void CDriveManager::StorageThreadProc() {
  ConnectionFactory connectionFactory;
  BackupFactory backupFactory;
  {
    std::lock_guard lock(g_hookMutex);
    connectionFactory = g_connectionFactory;
    backupFactory = g_backupFactory;
  }
  std::unique_ptr<CBasicDb> own = connectionFactory ? connectionFactory() : nullptr;
  CBasicDb* db = own ? own.get() : korb::singleton<CDataBaseManager>::Instance();
  std::unique_ptr<IBackupWriter> backup = backupFactory ? backupFactory() : nullptr;
  int64_t lastFlush = GetNow();
  for (;;) {
    {
      std::unique_lock lock(m_storageMutex);
      m_storageWake.wait_for(lock, std::chrono::milliseconds(g_storagePeriodMs.load()), [this] { return m_storageStop.load(); });
    }
    if (m_storageStop) break;
    const int64_t now = GetNow();
    StorageTick(now, db, backup.get());
    if (now - lastFlush >= kFlushSeconds) {
      lastFlush = now;
      db->Flush();
    }
  }
  db->Flush();
  if (backup) backup->Close();
}

namespace {

// The history row of a channel's reading: its keys and its eight limits with the time and values.
// The caller holds the channel's lock.
DHistoryRow HistoryRowOf(CChannel& channel, int64_t time, float value1, float value2) {
  DHistoryRow row;
  row.areaId = channel.GetAreaId();
  row.deviceId = channel.GetDeviceId();
  row.channelNo = channel.GetChannelNo();
  row.time = FormatTime(time);
  row.value1 = value1;
  row.value2 = value2;
  row.tempUpper = channel.GetTempUpperLimit();
  row.tempUpperUpper = channel.GetTempUpperUpperLimit();
  row.tempLower = channel.GetTempLowerLimit();
  row.tempLowerLower = channel.GetTempLowerLowerLimit();
  row.humiUpper = channel.GetHumiUpperLimit();
  row.humiUpperUpper = channel.GetHumiUpperUpperLimit();
  row.humiLower = channel.GetHumiLowerLimit();
  row.humiLowerLower = channel.GetHumiLowerLowerLimit();
  return row;
}

}  // namespace

int CDriveManager::SaveChannelHistory(CChannel* channel, const DValuePair& value, CBasicDb* db) {
  DHistoryRow row;
  {
    scoped_lock guard(channel->GetLock());
    row = HistoryRowOf(*channel, value.time, value.value1, value.value2);
  }
  return korb::singleton<CReservoirAreaMgr>::Instance()->InsertHistoryRow(row, QStringLiteral("history"), db) ? 1 : 0;
}

void CDriveManager::CollectDevice(CDevice& device, const QString& areaName, int64_t now,
                                  std::vector<PendingRow>& rows) {
  const auto it = m_drivers.find(GetDriverKey(device));
  if (it == m_drivers.end()) return;
  CDrive* driver = it->second.driver.get();
  const bool unified = device.GetUnifySave() != 0;
  if (unified && now - device.GetLastUnifySaveTime() < device.GetSaveInterval()) return;

  std::vector<CChannel*> channels;
  device.GetChannels(channels);
  const QString deviceName = device.GetName();
  const QString serial = device.GetSerialNum();
  bool stored = false;
  for (CChannel* channel : channels) {
    if (m_storageStop) break;
    DValuePair pair;
    if (unified && !(channel->IsOnline() && channel->HasValue())) continue;
    if (!driver->GetValue(serial, channel->GetChannelNo(), pair)) continue;
    pair.time = now;
    if (!unified && !channel->IsSaveDue(now)) continue;

    PendingRow row;
    {
      scoped_lock guard(channel->GetLock());
      DReadingRecord record{now, pair.value1, pair.value2};
      channel->ConvertRecord(record);
      row.history = HistoryRowOf(*channel, now, record.value1, record.value2);
      const DHistoryRow& h = row.history;
      row.channelName = channel->GetName();
      if (channel->IsAlarming()) {
        const QString text = channel->GetAlarmText();
        if (!text.isEmpty()) {
          row.hasWarn = true;
          DWarnRow& w = row.warn;
          w.areaId = h.areaId;
          w.deviceId = h.deviceId;
          w.channelNo = h.channelNo;
          w.time = h.time;
          w.triggerValue1 = channel->GetValue1();
          w.triggerValue2 = channel->GetValue2();
          const bool tempOuter = channel->IsTempOutOfOuterLimits();
          const bool humiOuter = channel->IsHumiOutOfOuterLimits();
          w.tempUpper = tempOuter ? h.tempUpperUpper : h.tempUpper;
          w.tempLower = tempOuter ? h.tempLowerLower : h.tempLower;
          w.humiUpper = humiOuter ? h.humiUpperUpper : h.humiUpper;
          w.humiLower = humiOuter ? h.humiLowerLower : h.humiLower;
          w.remark = text;
        }
      }
    }
    row.deviceName = deviceName;
    row.areaName = areaName;
    rows.push_back(std::move(row));
    stored = true;
  }
  if (unified && stored) device.SetLastUnifySaveTime(now);
}

int CDriveManager::StorageTick(int64_t now, CBasicDb* db, IBackupWriter* backup) {
  std::vector<PendingRow> rows;
  for (const auto& [name, area] : m_areas) {
    if (m_storageStop || !area.devices) break;
    std::vector<CDevice*> devices;
    area.devices->GetDevices(devices);
    for (CDevice* device : devices) {
      if (m_storageStop) break;
      CollectDevice(*device, name, now, rows);
    }
  }
  if (rows.empty()) return 0;
  if (!db) db = korb::singleton<CDataBaseManager>::Instance();
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  const bool backupOn = backup && backup->IsEnabled();
  // One transaction for the pass; a row that fails does not take the others with it. When the
  // transaction itself is lost (a connection dropped inside it), the rows are written again one by
  // one: rows that did reach the table are refused by its key, the others are stored.
  const auto writeRows = [&](bool appendBackup) {
    int count = 0;
    for (const PendingRow& row : rows) {
      if (areas->InsertHistoryRow(row.history, QStringLiteral("history"), db)) ++count;
      if (appendBackup && backupOn) {
        backup->AppendRecord(row.deviceName, row.channelName, row.areaName, row.history.time, row.history.value1,
                             row.history.value2);
      }
      if (row.hasWarn) areas->InsertWarnRow(row.warn, QStringLiteral("warn"), db);
    }
    return count;
  };
  int stored;
  if (db->BeginTransaction()) {
    stored = writeRows(true);
    if (!db->CommitTransaction()) {
      // A commit that failed may leave the transaction open (SQLite when the file stays busy): end
      // it, so the rows written again are not held in it.
      db->Execute(QStringLiteral("rollback"));
      stored = writeRows(false);
    }
  } else {
    stored = writeRows(true);
  }
  return stored;
}
