#include "acquisition/manager/drive_manager.h"

#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_schedule.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_types.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/number_format.h"
#include "platform/prompt.h"
#include "platform/profile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
std::atomic<IStorageReport*> g_storageReport{nullptr};
std::atomic<size_t> g_waitingLimit{kStorageWaitingRowsLimit};

}  // namespace

// One channel's rows of a storage pass, gathered under the channel's lock and written afterwards.
// The alarm row is held apart: most readings have none, and up to kStorageWaitingRowsLimit of these
// may wait for the database.
struct CDriveManager::PendingRow {
  DHistoryRow history;
  std::unique_ptr<DWarnRow> warn;  // null when the reading writes no alarm row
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

void CDriveManager::SetStorageReport(IStorageReport* report) { g_storageReport.store(report); }
IStorageReport* CDriveManager::GetStorageReport() { return g_storageReport.load(); }
void CDriveManager::SetStorageWaitingLimit(size_t rows) { g_waitingLimit = rows; }

void CDriveManager::SetStorageConnectionFactory(ConnectionFactory factory) {
  std::lock_guard lock(g_hookMutex);
  g_connectionFactory = std::move(factory);
}

// What a run of the storage thread shares with the manager and with later runs. A run that was left
// to end on its own (its database did not answer in time) touches nothing else.
struct CDriveManager::StorageShared {
  std::mutex maps;  // held to change the area and driver maps, and by the thread while it reads them
  std::mutex carryMutex;
  std::vector<PendingRow> carry;  // rows a run ended without storing, for the next one
  CStorageMonitor monitor;        // what the user is told, over every run
};

// One run of the storage thread.
struct CDriveManager::StorageRun {
  std::shared_ptr<StorageShared> shared;
  ConnectionFactory connectionFactory;
  BackupFactory backupFactory;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;  // stop asked, or the run ended
  bool ended = false;                // guarded by mutex
  CBasicDb* db = nullptr;            // guarded by mutex: the connection, for Interrupt
  bool interrupted = false;          // guarded by mutex

  void Interrupt() {
    std::lock_guard lock(mutex);
    interrupted = true;
    if (db) db->Interrupt();
  }
  bool WaitEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return ended; });
  }
  // Waits until the schedule's next pass is due and returns the second it stands for (0 when
  // asked to stop). The clock is read again after at most one storage period; a clock held by
  // SetNowOverride does not move by itself and is read only then, and so is the clock when the
  // period is longer than a second (tests that run the passes themselves).
  int64_t WaitForPass(CStorageSchedule& schedule) {
    const auto stopped = [this] { return stop.load(); };
    std::unique_lock lock(mutex);
    for (;;) {
      if (stop) return 0;
      int64_t nowMs = GetNowMs();
      if (const int64_t due = schedule.Due(nowMs); due >= 0) return due;
      const std::chrono::milliseconds period{g_storagePeriodMs.load()};
      const std::chrono::milliseconds left{schedule.MsUntilDue(nowMs)};
      if (!korb::IsNowOverridden() && left <= period && period <= std::chrono::seconds(1)) {
        if (changed.wait_for(lock, left, stopped)) return 0;
        continue;
      }
      if (changed.wait_for(lock, period, stopped)) return 0;
      nowMs = GetNowMs();
      if (const int64_t due = schedule.Due(nowMs); due >= 0) return due;
      // A whole period without the next second (a held clock, or a period shorter than a second):
      // a pass at the current second, for what has become due in it since its own pass.
      return CStorageSchedule::SecondOf(nowMs);
    }
  }
};

namespace {
// How long a stop waits for the storage thread to finish its pass, then how long after its
// connection was interrupted. A thread still inside a connect after that ends on its own.
constexpr std::chrono::milliseconds kStorageStopGrace{1500};
constexpr std::chrono::milliseconds kStorageInterruptGrace{2000};
}  // namespace

CDriveManager::CDriveManager()
    : m_shared(std::make_shared<StorageShared>()), m_tickPending(std::make_unique<std::vector<PendingRow>>()) {}

CDriveManager::~CDriveManager() { Shutdown(); }

QString CDriveManager::GetDriverKey(const CDevice& device) {
  const DDeviceSettings s = device.GetSettings();
  if (s.communicateMode == CDevice::kCommSerial) {
    return platform::QFormat("%d%d%d", device.GetTypeCode(), 1, s.serialPort);
  }
  // The port belongs to the key: two recorders or relays on one host at different ports each
  // need their own connection.
  return platform::QFormat("%d%d", device.GetTypeCode(), s.communicateMode) + s.netAddress +
         platform::QFormat(":%d", s.netPort);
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
  StopUpload();
  Area area{devices, view, {}, {}};
  std::vector<CDevice*> list;
  if (devices) devices->GetDevices(list);
  bool anyRunning = false;
  CHandleDeviceType* chain = korb::singleton<CDeviceFoctory>::Instance()->GetHead();
  // The maps change only on this thread, so they are read here without the lock; drivers are
  // started outside it (a start may show a message box).
  for (CDevice* device : list) {
    const QString key = GetDriverKey(*device);
    const QString serial = device->GetSerialNum();
    auto it = m_drivers.find(key);
    if (it != m_drivers.end()) {
      // A device the driver refuses (its address is taken on that line) is not acquired.
      if (!RegisterDevice(it->second.driver.get(), areaName, view, *device)) continue;
      area.keys[device] = key;
      area.started.emplace_back(key, serial);
      // A driver that runs serves this device too; one whose start failed is tried again.
      if (it->second.running || StartDriver(it->second, *device)) anyRunning = true;
      continue;
    }
    DriverEntry entry;
    entry.driver.reset(chain->CreateDrive(device->GetTypeCode()));
    if (!entry.driver) continue;
    RegisterDevice(entry.driver.get(), areaName, view, *device);
    area.keys[device] = key;
    area.started.emplace_back(key, serial);
    if (StartDriver(entry, *device)) anyRunning = true;
    std::lock_guard lock(m_shared->maps);
    m_drivers.emplace(key, std::move(entry));
  }
  {
    std::lock_guard lock(m_shared->maps);
    m_areas.emplace(areaName, std::move(area));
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
  StopUpload();
  std::vector<std::unique_ptr<CDrive>> finished;
  const auto area = m_areas.find(areaName);
  if (area != m_areas.end()) {
    std::lock_guard lock(m_shared->maps);
    // By the keys the devices were started with: settings changed since do not count.
    for (const auto& [key, serial] : area->second.started) {
      const auto it = m_drivers.find(key);
      if (it == m_drivers.end()) continue;
      it->second.driver->RemoveDevice(areaName, serial);
      if (it->second.driver->GetDeviceCount() == 0) {
        finished.push_back(std::move(it->second.driver));
        m_drivers.erase(it);
      }
    }
    m_areas.erase(area);
  }
  for (const auto& driver : finished) driver->Stop();
  finished.clear();
  if (!m_drivers.empty()) {
    StartStorageThread();
    StartUpload();
    return;
  }
  StopStorageThread();
  if (IWarningControl* warning = g_warning.load()) warning->StopAndCloseModem();
}

void CDriveManager::Shutdown() {
  std::vector<QString> areas;
  for (const auto& [name, area] : m_areas) areas.push_back(name);
  for (const QString& name : areas) StopArea(name);
  StopStorageThread();
  StopUpload();
  // Readings the last passes could not store wait for a later start, which a program that ends does
  // not make: the user is told how many (once for the same rows: the program shuts down twice).
  size_t waiting = m_tickPending->size();
  {
    std::lock_guard lock(m_shared->carryMutex);
    waiting += m_shared->carry.size();
  }
  if (waiting && waiting != m_waitingTold) {
    platform::Prompt::Message(StorageWaitingAtShutdownText(waiting), platform::Prompt::kWarning, platform::Prompt::kOk,
                              QString::fromUtf8(kStorageNoticeCaption));
  }
  m_waitingTold = waiting;
  // Drivers of devices whose area vanished without a stop.
  std::map<QString, DriverEntry> left;
  {
    std::lock_guard lock(m_shared->maps);
    left.swap(m_drivers);
  }
  for (auto& [key, entry] : left) entry.driver->Stop();
  left.clear();
  if (IWarningControl* warning = g_warning.load()) warning->StopAndCloseModem();
}

DUploadSettings CDriveManager::LoadUploadSettings() {
  platform::Profile& profile = platform::Profile::App();
  const QString section = QStringLiteral("UpLoadSet");
  DUploadSettings s;
  s.enabled = profile.GetInt(section, QStringLiteral("IsEnableUpLoad"), 0);
  s.host = profile.GetString(section, QStringLiteral("UpLoadIp"), s.host);
  // A port outside 1-65535 would reach the client library as a wrapped unsigned number.
  const int port = profile.GetInt(section, QStringLiteral("UpLoadPort"), s.port);
  if (port >= 1 && port <= 65535) s.port = port;
  s.intervalSeconds = std::max(profile.GetInt(section, QStringLiteral("UpLoadInterval"), 5), 3);
  s.user = profile.GetString(section, QStringLiteral("UpLoadUser"), s.user);
  s.database = profile.GetString(section, QStringLiteral("UpLoadDatabase"), s.database);
  s.password = profile.GetString(section, QStringLiteral("UpLoadPassword"), QString());
  return s;
}

void CDriveManager::StartUpload() {
  IUploadControl* upload = g_upload.load();
  if (!upload) return;
  const DUploadSettings settings = LoadUploadSettings();
  if (!settings.enabled || upload->IsRunning()) return;
  // The maps change only while the upload is stopped, so the channels stay valid for the run.
  std::vector<CChannel*> channels;
  for (const auto& [name, area] : m_areas) {
    if (!area.devices) continue;
    std::vector<CDevice*> devices;
    area.devices->GetDevices(devices);
    for (CDevice* device : devices) {
      if (!area.keys.count(device)) continue;  // not acquired
      std::vector<CChannel*> list;
      device->GetChannels(list);
      channels.insert(channels.end(), list.begin(), list.end());
    }
  }
  upload->Start(settings, channels);
}

void CDriveManager::StopUpload() {
  if (IUploadControl* upload = g_upload.load()) upload->Stop();
}

// ---------------------------------------------------------------------------------------------
// Storage

std::unique_ptr<CBasicDb> CDriveManager::OpenStorageConnection() {
  ConnectionFactory factory;
  {
    std::lock_guard lock(g_hookMutex);
    factory = g_connectionFactory;
  }
  return factory ? factory() : korb::singleton<CDataBaseManager>::Instance()->OpenSecondConnection();
}

void CDriveManager::StartStorageThread() {
  if (m_storage) return;
  auto run = std::make_shared<StorageRun>();
  run->shared = m_shared;
  {
    std::lock_guard lock(g_hookMutex);
    run->connectionFactory = g_connectionFactory;
    run->backupFactory = g_backupFactory;
  }
  run->thread = std::thread([this, run] { StorageThreadProc(run); });
  m_storage = std::move(run);
}

void CDriveManager::StopStorageThread() {
  if (!m_storage) return;
  const std::shared_ptr<StorageRun> run = std::move(m_storage);
  {
    std::lock_guard lock(run->mutex);
    run->stop = true;
  }
  run->changed.notify_all();
  // Once the thread has seen the stop under the maps lock, it never reads the maps again.
  { std::lock_guard barrier(m_shared->maps); }
  // A pass in progress may finish; a database that does not answer is not waited for: its call is
  // interrupted, and what the pass could not store goes to the next run.
  if (!run->WaitEnded(kStorageStopGrace)) {
    run->Interrupt();
    run->WaitEnded(kStorageInterruptGrace);
  }
  bool ended;
  {
    std::lock_guard lock(run->mutex);
    ended = run->ended;
  }
  if (ended) {
    run->thread.join();
  } else {
    run->thread.detach();  // still inside a connect; it ends on its own and keeps only `run` alive
  }
}

void CDriveManager::StorageThreadProc(const std::shared_ptr<StorageRun>& run) {
  StorageShared& shared = *run->shared;
  std::unique_ptr<IBackupWriter> backup = run->backupFactory ? run->backupFactory() : nullptr;
  std::unique_ptr<CBasicDb> db;
  std::vector<PendingRow> pending;
  int64_t lastFlush = GetNow();
  const auto takeCarry = [&] {
    std::lock_guard lock(shared.carryMutex);
    if (shared.carry.empty()) return;
    pending.insert(pending.begin(), std::make_move_iterator(shared.carry.begin()),
                   std::make_move_iterator(shared.carry.end()));
    shared.carry.clear();
  };
  // Passes on the clock: each stands for one second, stamps its rows with it and follows the last
  // at once when that one overran.
  CStorageSchedule schedule(GetNowMs());
  int64_t skipped = 0;  // seconds the schedule gave up, as told
  for (;;) {
    const int64_t now = run->WaitForPass(schedule);
    const int64_t began = GetNow();
    // Seconds past the catch-up bound (a pass that blocked, a clock set forward) get no rows: told.
    if (schedule.Skipped() != skipped) {
      shared.monitor.SecondsSkipped(schedule.Skipped() - skipped);
      skipped = schedule.Skipped();
    }
    const size_t before = pending.size();
    {
      std::lock_guard lock(shared.maps);
      if (run->stop) break;
      CollectDue(now, pending, run->stop);
    }
    AppendBackup(pending, before, backup.get());
    const size_t collected = pending.size() - before;
    takeCarry();
    const size_t waited = pending.size() - collected;  // rows of earlier passes
    if (run->stop) continue;  // asked to stop while collecting: leave at the top of the loop
    if (!pending.empty() && !db) {
      // Made again at each pass until it works; the rows wait meanwhile.
      db = run->connectionFactory ? run->connectionFactory()
                                  : korb::singleton<CDataBaseManager>::Instance()->OpenSecondConnection();
      if (db) {
        std::lock_guard lock(run->mutex);
        run->db = db.get();
        if (run->interrupted) db->Interrupt();
      }
    }
    if (db && !pending.empty() && !run->stop) WriteRows(*db, pending);
    // The outage is measured on the clock, from the start of its first pass, not on the second the
    // pass stands for: passes that catch up run behind the clock by up to the catch-up bound.
    if (!run->stop) ReportPass(shared, began, GetNow(), db.get(), pending, waited);
    ReportBackup(shared, backup.get());
    if (db && now - lastFlush >= kFlushSeconds) {
      lastFlush = now;
      db->Flush();
    }
  }
  // Leaving: what is still waiting is tried once more, and what that cannot store is kept for the
  // next run.
  takeCarry();
  bool interrupted;
  {
    std::lock_guard lock(run->mutex);
    interrupted = run->interrupted;
  }
  if (db && !interrupted && !pending.empty()) {
    const size_t waited = pending.size();
    WriteRows(*db, pending);
    if (pending.empty()) shared.monitor.PassStored(waited);
  }
  if (!pending.empty()) {
    std::lock_guard lock(shared.carryMutex);
    shared.carry.insert(shared.carry.end(), std::make_move_iterator(pending.begin()),
                        std::make_move_iterator(pending.end()));
  }
  if (db) db->Flush();
  if (backup) backup->Close();
  ReportBackup(shared, backup.get());
  {
    std::lock_guard lock(run->mutex);
    run->db = nullptr;
  }
  db.reset();
  backup.reset();
  {
    std::lock_guard lock(run->mutex);
    run->ended = true;
  }
  run->changed.notify_all();
}

namespace {

// The history row of a channel's reading: its keys and its eight limits with the time and values.
// The caller holds the channel's lock.
DHistoryRow HistoryRowOf(CChannel& channel, const QString& time, float value1, float value2) {
  DHistoryRow row;
  row.areaId = channel.GetAreaId();
  row.deviceId = channel.GetDeviceId();
  row.channelNo = channel.GetChannelNo();
  row.time = time;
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

DHistoryRow CDriveManager::ChannelHistoryRow(CChannel& channel, const QString& time, float value1, float value2) {
  scoped_lock guard(channel.GetLock());
  return HistoryRowOf(channel, time, value1, value2);
}

int CDriveManager::SaveChannelHistory(CChannel* channel, const DValuePair& value, CBasicDb* db) {
  const DHistoryRow row = ChannelHistoryRow(*channel, FormatTime(value.time), value.value1, value.value2);
  return korb::singleton<CReservoirAreaMgr>::Instance()->InsertHistoryRow(row, QStringLiteral("history"), db) ? 1 : 0;
}

void CDriveManager::CollectDue(int64_t now, std::vector<PendingRow>& rows, const std::atomic<bool>& stop) {
  // Room for a row of every channel, so that the list never moves its rows while it grows.
  size_t channelCount = 0;
  std::vector<CDevice*> devices;
  for (const auto& [name, area] : m_areas) {
    if (!area.devices) continue;
    devices.clear();
    area.devices->GetDevices(devices);
    for (const CDevice* device : devices) channelCount += static_cast<size_t>(device->GetChannelCount());
  }
  rows.reserve(rows.size() + channelCount);
  // Every row of the pass has the same time: its text is made once.
  const QString timeText = FormatTime(now);
  for (const auto& [name, area] : m_areas) {
    if (stop || !area.devices) break;
    devices.clear();
    area.devices->GetDevices(devices);
    for (CDevice* device : devices) {
      if (stop) break;
      // A device added after the start has no driver yet.
      const auto key = area.keys.find(device);
      if (key != area.keys.end()) CollectDevice(*device, key->second, name, now, timeText, rows, stop);
    }
  }
}

void CDriveManager::CollectDevice(CDevice& device, const QString& driverKey, const QString& areaName, int64_t now,
                                  const QString& timeText, std::vector<PendingRow>& rows,
                                  const std::atomic<bool>& stop) {
  const auto it = m_drivers.find(driverKey);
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
    if (stop) break;
    // The alarm as the channel's reading stands now: the page's alarm pass may not have seen that
    // reading yet (the first pass after a start), and its row is stored with its alarm row.
    channel->UpdateAlarmFlag();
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
      row.history = HistoryRowOf(*channel, timeText, record.value1, record.value2);
      const DHistoryRow& h = row.history;
      row.channelName = channel->GetName();
      if (channel->IsAlarming()) {
        const QString text = channel->GetAlarmText();
        if (!text.isEmpty()) {
          row.warn = std::make_unique<DWarnRow>();
          DWarnRow& w = *row.warn;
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

void CDriveManager::AppendBackup(const std::vector<PendingRow>& rows, size_t from, IBackupWriter* backup) {
  if (!backup || from >= rows.size() || !backup->IsEnabled()) return;
  for (size_t i = from; i < rows.size(); ++i) {
    const PendingRow& row = rows[i];
    backup->AppendRecord(row.deviceName, row.channelName, row.areaName, row.history.time, row.history.value1,
                         row.history.value2);
  }
  backup->Flush();
}

namespace {

bool WarnRowWritable(const DWarnRow& w) {
  for (float v : {w.triggerValue1, w.triggerValue2, w.tempUpper, w.tempLower, w.humiUpper, w.humiLower}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

int CDriveManager::WriteRows(CBasicDb& db, std::vector<PendingRow>& rows) {
  if (rows.empty()) return 0;
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  std::vector<const DHistoryRow*> history;
  history.reserve(rows.size());
  for (const PendingRow& row : rows) history.push_back(&row.history);
  // One transaction for the rows. A row the table's key refuses is stored already (a pass whose
  // commit reached the database though its answer was lost) and counts as stored; a row refused
  // for any other reason (a full table, a lock wait, a trigger) rolls the pass back and every row
  // waits for the next pass. A transaction that is lost or refused as a whole is ended and tried
  // once more, and otherwise kept for the next pass.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!db.BeginTransaction()) return 0;  // the database does not answer
    bool refused = false;
    const int stored = areas->InsertHistoryRows(history, QStringLiteral("history"), &db, nullptr, &refused);
    for (size_t i = 0; i < rows.size() && !refused; ++i) {
      // A row with a value that is no number is never written (nor refused by the engine).
      if (!rows[i].warn || !WarnRowWritable(*rows[i].warn)) continue;
      if (!areas->InsertWarnRow(*rows[i].warn, QStringLiteral("warn"), &db) && !db.LastErrorIsDuplicateKey()) {
        refused = true;
      }
    }
    if (refused) {
      db.RollbackTransaction();
      return 0;
    }
    if (db.CommitTransaction()) {
      rows.clear();
      return stored;
    }
    // A refused commit may leave the transaction open (SQLite): end it, or the rows written again
    // would be held in it.
    db.RollbackTransaction();
  }
  return 0;
}

int CDriveManager::StorageTick(int64_t now, CBasicDb* db, IBackupWriter* backup) {
  std::vector<PendingRow>& pending = *m_tickPending;
  const size_t before = pending.size();
  {
    static const std::atomic<bool> kNoStop{false};
    std::lock_guard lock(m_shared->maps);
    CollectDue(now, pending, kNoStop);
  }
  AppendBackup(pending, before, backup);
  ReportBackup(*m_shared, backup);
  if (pending.empty()) return 0;
  if (!db) {
    if (!m_tickDb) m_tickDb = OpenStorageConnection();
    db = m_tickDb.get();
  }
  const int stored = db ? WriteRows(*db, pending) : 0;
  ReportPass(*m_shared, now, now, db, pending, before);
  return stored;
}

void CDriveManager::ReportPass(StorageShared& shared, int64_t began, int64_t now, CBasicDb* db,
                               std::vector<PendingRow>& pending, size_t waited) {
  if (pending.empty()) {
    shared.monitor.PassStored(waited);
    return;
  }
  // The rows wait; past the bound the oldest go (they are in the daily backup file already).
  const size_t limit = g_waitingLimit.load();
  size_t dropped = 0;
  if (pending.size() > limit) {
    dropped = pending.size() - limit;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  // Room for the passes to come, half the list at a time up to a little past the bound: a pass
  // reserves only its own rows, and the list would otherwise move every waiting row at each pass.
  const size_t room = std::min(pending.size() + std::max<size_t>(pending.size() / 2, 1024), limit + limit / 64 + 1024);
  if (pending.capacity() < room) pending.reserve(room);
  QString reason = db ? db->GetLastError() : QString();
  if (reason.isEmpty()) reason = QString::fromUtf8(kStorageNoConnectionText);
  shared.monitor.PassFailed(now, reason, pending.size(), dropped, limit, began);
}

void CDriveManager::ReportBackup(StorageShared& shared, IBackupWriter* backup) {
  if (!backup) return;
  QString path, reason;
  while (backup->TakeFailure(path, reason)) shared.monitor.BackupFailed(path, reason);
}
