#include "acquisition/manager/drive_manager.h"

#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_queue.h"
#include "acquisition/manager/storage_sampler.h"
#include "acquisition/manager/storage_writer.h"
#include "acquisition/drivers/drive_serial.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_types.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/number_format.h"
#include "platform/prompt.h"
#include "platform/profile.h"
#include "platform/serial/serial_ports.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

using korb::lock_space::scoped_lock;

namespace {

std::mutex g_hookMutex;
std::atomic<IWarningControl*> g_warning{nullptr};
std::atomic<IUploadControl*> g_upload{nullptr};
CDriveManager::BackupFactory g_backupFactory;
CDriveManager::ConnectionFactory g_connectionFactory;

std::atomic<int64_t> g_storagePeriodMs{1000};
std::atomic<IStorageReport*> g_storageReport{nullptr};
std::atomic<size_t> g_waitingLimit{kStorageWaitingRowsLimit};

}  // namespace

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

// What the sampler, the writer and the manager share.
struct CDriveManager::StorageShared {
  std::mutex maps;  // held to change the area and driver maps, and by the sampler while it reads them
  std::shared_ptr<CStorageQueue> queue = std::make_shared<CStorageQueue>(kStorageWaitingRowsLimit);
  std::shared_ptr<CStorageMonitor> monitor = std::make_shared<CStorageMonitor>();  // over every run
};

namespace {
// How long a close waits for a writer still inside a connect (the engines' connect bound is
// shorter) before it leaves it to end on its own.
constexpr std::chrono::seconds kStorageConnectWait{30};
// How long stopping the last area lets the writer store what waits.
constexpr std::chrono::milliseconds kStorageStopGrace{1500};
}  // namespace

CDriveManager::CDriveManager()
    : m_shared(std::make_shared<StorageShared>()),
      m_tickQueue(std::make_shared<CStorageQueue>(kStorageWaitingRowsLimit)) {}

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

QString CDriveManager::PortHeldByOwnDeviceText(int port, const QString& area, const QString& holder,
                                               const QString& holderModel, const QString& refused,
                                               const QString& refusedModel) {
  return QStringLiteral("串口:%1 已由本程序库区“%2”的设备“%3”(%4)使用。一个串口只能接同一型号的设备: "
                        "请在设备树中右击设备“%5”(%6), 选“设备属性”改用另一个串口。")
      .arg(QString::number(port), area, holder, holderModel, refused, refusedModel);
}

namespace {

// Whether two port numbers open the same device: the same number, or paths that lead to one device.
bool SameSerialPort(int a, int b) {
  if (a == b) return true;
  char first[PATH_MAX], second[PATH_MAX];
  return ::realpath(platform::SerialPortPath(a).c_str(), first) != nullptr &&
         ::realpath(platform::SerialPortPath(b).c_str(), second) != nullptr && std::strcmp(first, second) == 0;
}

}  // namespace

const CDevice* CDriveManager::OwnPortHolder(const QString& key, int port, const QString& pendingName,
                                            const Area& pending, QString& holderArea) const {
  const auto holderIn = [](const Area& area, const QString& heldKey) -> const CDevice* {
    if (!area.devices) return nullptr;
    std::vector<CDevice*> devices;
    area.devices->GetDevices(devices);
    for (const CDevice* device : devices) {
      const auto it = area.keys.find(device);
      if (it != area.keys.end() && it->second == heldKey) return device;
    }
    return nullptr;
  };
  for (const auto& [heldKey, entry] : m_drivers) {
    if (heldKey == key || !entry.running || entry.serialPort == 0 || !SameSerialPort(entry.serialPort, port)) continue;
    if (const CDevice* device = holderIn(pending, heldKey)) {
      holderArea = pendingName;
      return device;
    }
    for (const auto& [name, area] : m_areas) {
      if (const CDevice* device = holderIn(area, heldKey)) {
        holderArea = name;
        return device;
      }
    }
  }
  return nullptr;
}

bool CDriveManager::StartDriver(DriverEntry& entry, const QString& key, CDevice& device, const QString& areaName,
                                const Area& area) {
  const DDeviceSettings s = device.GetSettings();
  if (s.communicateMode == CDevice::kCommSerial) {
    // Another model's driver of this program holds the port: opening it would only fail with "in
    // use", which does not say that the holder is a device of this very program.
    QString holderArea;
    if (const CDevice* holder = OwnPortHolder(key, s.serialPort, areaName, area, holderArea)) {
      CDeviceFoctory* models = korb::singleton<CDeviceFoctory>::Instance();
      platform::Prompt::Message(CDriveSerial::PortInUseText(s.serialPort) + QLatin1Char('\n') +
                                PortHeldByOwnDeviceText(s.serialPort, holderArea, holder->GetName(),
                                                        models->GetTypeName(holder->GetTypeCode()), device.GetName(),
                                                        models->GetTypeName(device.GetTypeCode())));
      entry.running = false;
      return false;
    }
    entry.running = entry.driver->StartSerial(s.serialPort, s.serialBaud, s.sampleInterval);
    entry.serialPort = s.serialPort;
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
      if (it->second.running || StartDriver(it->second, key, *device, areaName, area)) anyRunning = true;
      continue;
    }
    DriverEntry entry;
    entry.driver.reset(chain->CreateDrive(device->GetTypeCode()));
    if (!entry.driver) continue;
    RegisterDevice(entry.driver.get(), areaName, view, *device);
    area.keys[device] = key;
    area.started.emplace_back(key, serial);
    if (StartDriver(entry, key, *device, areaName, area)) anyRunning = true;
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
  StopWriter();
  // Readings not yet in the database wait for a later start, which a program that ends does not
  // make: the user is told how many, and how many of the run were set aside into their file (once
  // for the same rows: the program shuts down twice).
  const size_t waiting = WaitingReadings();
  const size_t setAside = m_shared->monitor->Rejected();
  if ((waiting || setAside) && (waiting != m_waitingTold || setAside != m_setAsideTold)) {
    QStringList lines;
    if (waiting) lines << StorageWaitingAtShutdownText(waiting);
    // Readings to set aside whose file could not be written wait with them: which file, and why.
    size_t unwritten = 0;
    QString file, error;
    if (waiting && m_shared->monitor->RejectedFileFailure(unwritten, file, error)) {
      lines << StorageRejectedFileFailedText(std::min(unwritten, waiting), file, error);
    }
    if (setAside) lines << StorageSetAsideAtShutdownText(setAside, m_shared->monitor->RejectedPath());
    platform::Prompt::Message(lines.join(QLatin1Char('\n')), platform::Prompt::kWarning, platform::Prompt::kOk,
                              QString::fromUtf8(kStorageNoticeCaption));
  }
  m_waitingTold = waiting;
  m_setAsideTold = setAside;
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
  std::unique_ptr<CBasicDb> db = factory ? factory() : korb::singleton<CDataBaseManager>::Instance()->OpenSecondConnection();
  if (db && !db->IsOpen()) db.reset();
  return db;
}

void CDriveManager::StartStorageThread() {
  if (m_sampler) return;
  BackupFactory backupFactory;
  ConnectionFactory connectionFactory;
  {
    std::lock_guard lock(g_hookMutex);
    backupFactory = g_backupFactory;
    connectionFactory = g_connectionFactory;
  }
  m_shared->queue->SetLimit(g_waitingLimit.load());
  m_shared->queue->SetSampling(true);
  if (!m_writer) {
    if (!connectionFactory) {
      // A connection that could not be made comes back with its reason.
      connectionFactory = [] { return korb::singleton<CDataBaseManager>::Instance()->TryOpenSecondConnection(); };
    }
    m_writer = std::make_unique<CStorageWriter>(m_shared->queue, m_shared->monitor, std::move(connectionFactory));
    m_writer->Start();
  }
  // The sampler reads the maps under their lock, and never again once it has seen the stop there.
  StorageShared* shared = m_shared.get();
  auto collect = [this, shared](int64_t second, std::vector<DStorageRow>& rows, const std::atomic<bool>& stop) {
    std::lock_guard lock(shared->maps);
    if (stop) return;
    CollectDue(second, rows, stop);
  };
  m_sampler = std::make_unique<CStorageSampler>(m_shared->queue, m_shared->monitor, std::move(collect),
                                                std::move(backupFactory),
                                                std::chrono::milliseconds(g_storagePeriodMs.load()));
  m_sampler->Start();
}

void CDriveManager::StopStorageThread() {
  if (!m_sampler) return;
  const std::unique_ptr<CStorageSampler> sampler = std::move(m_sampler);
  sampler->RequestStop();
  // Once the sampler has seen the stop under the maps lock, it never reads the maps again; it never
  // waits on the database, so it is joined.
  { std::lock_guard barrier(m_shared->maps); }
  sampler->Join();
  // No newer rows come: the writer writes the rows the database refused again until each is stored
  // or set aside.
  m_shared->queue->SetSampling(false);
  // The writer goes on storing what waits; a stop gives it a moment to finish (the last second's
  // rows, as a stop always did), and never waits for a database that does not answer.
  if (m_writer && !m_writer->IsConnecting()) m_shared->queue->WaitEmpty(kStorageStopGrace);
}

void CDriveManager::StopWriter() {
  if (!m_writer) return;
  const std::unique_ptr<CStorageWriter> writer = std::move(m_writer);
  // A writer inside a connect is waited for, with a word on screen: what it would hold is counted
  // by the close, and it never outlives the objects it uses.
  QCoreApplication* app = QCoreApplication::instance();
  const bool onInterfaceThread = app && QThread::currentThread() == app->thread();
  writer->Stop(kStorageConnectWait, [onInterfaceThread](int seconds) {
    if (IStorageReport* report = GetStorageReport()) report->ShowStorageStatus(StorageWaitingForConnectText(seconds));
    if (onInterfaceThread) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 100);
  });
}

size_t CDriveManager::WaitingReadings() const { return m_shared->queue->Size() + m_tickQueue->Size(); }

std::vector<std::pair<int, QString>> CDriveManager::StoreWaitingReadingsOf(
    const std::vector<std::pair<int, QString>>& devices, std::chrono::milliseconds limit, const WaitProgress& progress) {
  CStorageQueue& queue = *m_shared->queue;
  // Only the writer stores them meanwhile (what StorageTick could not store waits for its next call).
  // Readings the database refused are decided now, not after newer rows: written again at once
  // and set aside by their kStorageRejectAfterWrites refusal.
  if (m_writer) {
    queue.DecideNow(true);
    struct Decided {
      CStorageQueue& queue;
      ~Decided() { queue.DecideNow(false); }
    } decided{queue};
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    for (size_t waiting = queue.CountOfDevices(devices); waiting != 0; waiting = queue.CountOfDevices(devices)) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (progress) {
        progress(waiting, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()));
      }
      queue.WaitDevicesStored(devices, std::min<std::chrono::milliseconds>(
                                           kStorageDeletionWaitStep,
                                           std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
    }
  }
  std::vector<std::pair<int, QString>> left;
  for (const auto& device : devices) {
    if (queue.CountOfDevices({device}) + m_tickQueue->CountOfDevices({device}) != 0) left.push_back(device);
  }
  return left;
}

DHistoryRow CDriveManager::ChannelHistoryRow(CChannel& channel, const QString& time, float value1, float value2) {
  scoped_lock guard(channel.GetLock());
  return CStorageSampler::HistoryRow(channel, time, value1, value2);
}

int CDriveManager::SaveChannelHistory(CChannel* channel, const DValuePair& value, CBasicDb* db) {
  const DHistoryRow row = ChannelHistoryRow(*channel, FormatTime(value.time), value.value1, value.value2);
  return korb::singleton<CReservoirAreaMgr>::Instance()->InsertHistoryRow(row, QStringLiteral("history"), db) ? 1 : 0;
}

void CDriveManager::CollectDue(int64_t now, std::vector<DStorageRow>& rows, const std::atomic<bool>& stop) {
  size_t channelCount = 0;
  std::vector<CDevice*> devices;
  for (const auto& [name, area] : m_areas) {
    if (!area.devices) continue;
    devices.clear();
    area.devices->GetDevices(devices);
    for (const CDevice* device : devices) channelCount += static_cast<size_t>(device->GetChannelCount());
  }
  rows.reserve(rows.size() + channelCount);
  // Every row of the second has the same time: its text is made once.
  const QString timeText = FormatTime(now);
  for (const auto& [name, area] : m_areas) {
    if (stop || !area.devices) break;
    devices.clear();
    area.devices->GetDevices(devices);
    for (CDevice* device : devices) {
      if (stop) break;
      // A device added after the start has no driver yet.
      const auto key = area.keys.find(device);
      if (key == area.keys.end()) continue;
      const auto driver = m_drivers.find(key->second);
      if (driver == m_drivers.end()) continue;
      CStorageSampler::SampleDevice(*device, *driver->second.driver, name, now, timeText, rows, stop);
    }
  }
}

int CDriveManager::StorageTick(int64_t now, CBasicDb* db, IBackupWriter* backup) {
  static const std::atomic<bool> kNoStop{false};
  m_tickQueue->SetLimit(g_waitingLimit.load());
  StorageShared* shared = m_shared.get();
  const auto collect = [this, shared](int64_t second, std::vector<DStorageRow>& rows, const std::atomic<bool>& stop) {
    std::lock_guard lock(shared->maps);
    CollectDue(second, rows, stop);
  };
  CStorageSampler::SampleSecond(now, collect, backup, *m_tickQueue, *m_shared->monitor, kNoStop);
  if (m_tickQueue->Size() == 0) return 0;
  if (!db) {
    if (!m_tickDb) m_tickDb = OpenStorageConnection();
    db = m_tickDb.get();
  }
  return CStorageWriter::Drain(*m_tickQueue, *m_shared->monitor, db, now, now, kNoStop);
}
