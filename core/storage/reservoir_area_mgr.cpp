/*
 * Keeps the areas, their devices and their channels in the database, and brings the layout files
 * and the open pages into step with them. Most methods take names, turn them into keys with the
 * lookups, write by key, and then change the object that an open page shows, if there is one.
 * Loading runs the other way: a row becomes a device in DeviceFromRow, which has LoadChannels add
 * its channels before the device is handed out. The pages are reached through one process-wide
 * pointer that may be null, and the database work then goes on without them. StoredOneDecimal
 * stands apart and rounds a reading to one decimal.
 */
#include "core/storage/reservoir_area_mgr.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_types.h"
#include "core/storage/database_manager.h"
#include "core/storage/sqlite_db.h"
#include "platform/codepage.h"
#include "platform/number_format.h"
#include "platform/prompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <cmath>
#include <limits>

// Where long double is no wider than double the build stops here, as the half-way cases below
// would then be decided on a product already rounded.
static_assert(std::numeric_limits<long double>::digits >= 64, "ten times a double must be exact in long double");

// Rounds to one decimal as printing would. 23.46 gives 234.6, nearest 235, and so 23.5 by the
// short road. 0.35 needs the long one: its double lies just below 0.35, yet ten times it rounds to
// 3.5 in double, which would become 0.4; the exact product stays below 3.5 and gives 0.3.
std::optional<double> StoredOneDecimal(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // The number "%0.1f" prints, read back, without the text: ten times the value is exact in long
  // double (53 + 4 bits), rounded half to even as printf rounds the exact value, and the tenths
  // divided once, which is the correctly rounded double that reading the text gives. Values this
  // large (beyond any reading) take the text road, where the tenths no longer fit a double exactly.
  if (std::fabs(value) >= 0x1p49) return platform::ParseDouble(platform::Format("%0.1f", value));
  // Most values are nowhere near half-way between two tenths: ten times the value in double, whose
  // rounding error is far below the distance to the half-way point, gives the same tenths.
  const double scaled = value * 10.0;
  const double nearest = std::nearbyint(scaled);
  // The left side is the distance of the scaled value from a half-way point. The margin of 2^-40,
  // relative to the value, is far wider than the product's rounding error of about 2^-53, so a
  // value that passes cannot have been pushed over the half. For 234.6 the distance is 0.1 and the
  // margin about 2e-10.
  if (std::fabs(std::fabs(scaled - nearest) - 0.5) > 0x1p-40 * std::max(1.0, std::fabs(scaled))) return nearest / 10.0;
  // True ties end here as well: 0.25 gives exactly 2.5, which goes to the even 2 and returns 0.2.
  // Below 2^49 the tenths stay under 2^53, so the cast to double loses nothing and the division is
  // the only rounding.
  const long double tenths = std::nearbyintl(static_cast<long double>(value) * 10.0L);
  return static_cast<double>(tenths) / 10.0;
}

namespace {

// Not owned: nothing here deletes it. The atomic makes the exchange of the pointer whole, but a
// method that has fetched it goes on using it, so the object must outlive such calls.
std::atomic<IAreaPages*> g_pages{nullptr};

IAreaPages* Pages() { return g_pages.load(); }

// The leading number of a text, 0 when it has none (as the platform's text-to-double conversion).
double TextToDouble(const QString& text) { return platform::LeadingDouble(text.toStdString()); }

// A whole number of a row: the text's leading number, its fraction dropped; 0 when it has none or
// it lies outside int (a damaged row).
int TextToInt(const QString& text) {
  // Plain integers take the short way. "12.7" fails toInt and gives 12 through its leading number.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (ok) return v;
  const double d = TextToDouble(text);
  // The bounds lie one outside int because the cast drops the fraction: 2147483647.5 still gives
  // 2147483647, while 2147483648 gives 0. The test is written as a negated "inside", so a NaN
  // gives 0 too.
  if (!(d > double(std::numeric_limits<int>::min()) - 1 && d < double(std::numeric_limits<int>::max()) + 1)) return 0;
  return static_cast<int>(d);
}

// The first value of column 0 among the rows whose column `exactColumn` equals `exact` exactly.
QString FirstExact(CBasicDb* db, const QString& sql, const DbParams& params, int exactColumn, const QString& exact,
                   bool* found = nullptr) {
  // Indexed by column first, then by row: rows[1].value(2) is the second column of the third row.
  // The SQL only narrows the rows; the comparison below decides, because an engine's collation may
  // take names that differ in case for equal.
  std::vector<QStringList> rows;
  if (found) *found = false;
  // A failed query leaves `found` false just as a missing row does, so callers cannot tell the two
  // apart.
  if (!db->QueryRows(sql, rows, exactColumn + 1, params) || rows.empty()) return {};
  for (qsizetype i = 0; i < rows[0].size(); ++i) {
    if (rows[static_cast<size_t>(exactColumn)].value(i) == exact) {
      if (found) *found = true;
      return rows[0].value(i);
    }
  }
  return {};
}

}  // namespace

CReservoirAreaMgr::CReservoirAreaMgr() = default;
CReservoirAreaMgr::~CReservoirAreaMgr() = default;

void CReservoirAreaMgr::SetPages(IAreaPages* pages) { g_pages.store(pages); }

CBasicDb* CReservoirAreaMgr::Db() { return korb::singleton<CDataBaseManager>::Instance(); }

// An area's name is also the name of its layout file, so it must not lead out of the folder. ".."
// is refused anywhere in the name: "a..b" fails, "a.b" passes.
bool CReservoirAreaMgr::IsValidAreaName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name.contains(QLatin1Char('/')) ||
      name.contains(QLatin1Char('\\')) || name.contains(QStringLiteral(".."))) {
    return false;
  }
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  }
  return IsStorableName(name);
}

bool CReservoirAreaMgr::IsStorableName(const QString& name) { return platform::codepage::CanHold(name); }

QString CReservoirAreaMgr::AreaNameRefusal(const QString& name) {
  // Asked first because IsValidAreaName refuses such a name too, and the user would then read the
  // text about forbidden characters. An empty result means the name is accepted.
  if (!IsStorableName(name)) return QString::fromUtf8(kNameNotStorableText);
  if (!IsValidAreaName(name)) return QStringLiteral("库区名称不能为 . 或含有 / \\ .. 及控制字符!");
  return QString();
}

// The name is joined as it stands. The methods here that touch the file check it with
// IsValidAreaName first, and a new caller must do the same.
QString CReservoirAreaMgr::LayoutPath(const QString& areaName) { return GetConfigPath() + QLatin1Char('/') + areaName; }

QString CReservoirAreaMgr::LayoutBackupPath(const QString& areaName) {
  return GetConfigPath() + QStringLiteral("/ConfigBackup/") + areaName;
}

// ---------------------------------------------------------------------------------------------
// Lookups

int CReservoirAreaMgr::GetAreaId(const QString& areaName) {
  bool found = false;
  const QString id =
      FirstExact(Db(), QStringLiteral("select reservoir_id, reservoir_name from reservoir_area where reservoir_name = ?"),
                 {areaName}, 1, areaName, &found);
  // -1 stands for a missing area and for a failed query alike. Several callers bind it into their
  // next query unchecked and count on no area having that id.
  return found ? id.toInt() : -1;
}

QString CReservoirAreaMgr::GetAreaName(int areaId) {
  std::vector<QStringList> rows;
  if (!Db()->QueryRows(QStringLiteral("select reservoir_name from reservoir_area where reservoir_id = ?"), rows, 1,
                       {areaId}) ||
      rows.empty() || rows[0].isEmpty()) {
    return {};
  }
  return rows[0].first();
}

// Empty when the device is not found. That is unambiguous, since InsertDevice refuses a device
// with an empty key.
QString CReservoirAreaMgr::GetDeviceId(int areaId, const QString& deviceName) {
  return FirstExact(Db(),
                    QStringLiteral("select device_id, device_name from device where reservoir_id = ? and device_name = ?"),
                    {areaId, deviceName}, 1, deviceName);
}

QString CReservoirAreaMgr::GetDeviceName(int areaId, const QString& deviceId) {
  return FirstExact(Db(),
                    QStringLiteral("select device_name, device_id from device where reservoir_id = ? and device_id = ?"),
                    {areaId, deviceId}, 1, deviceId);
}

int CReservoirAreaMgr::GetDeviceType(int areaId, const QString& deviceName) {
  bool found = false;
  const QString type = FirstExact(
      Db(), QStringLiteral("select device_type, device_name from device where reservoir_id = ? and device_name = ?"),
      {areaId, deviceName}, 1, deviceName, &found);
  // 0 means no such device, a failed query or a stored type that is not a number.
  return found ? type.toInt() : 0;
}

int CReservoirAreaMgr::GetChannelId(int areaId, const QString& deviceId, const QString& channelName) {
  std::vector<QStringList> rows;
  if (!Db()->QueryRows(QStringLiteral("select channel_id, device_id, channel_name from channel "
                                      "where reservoir_id = ? and device_id = ? and channel_name = ?"),
                       rows, 3, {areaId, deviceId, channelName})) {
    return -1;
  }
  // The device key and the channel name must both match exactly; FirstExact compares one column
  // only, so the rows are gone through here.
  for (qsizetype i = 0; i < rows[0].size(); ++i) {
    if (rows[1].value(i) == deviceId && rows[2].value(i) == channelName) return rows[0].value(i).toInt();
  }
  return -1;
}

int CReservoirAreaMgr::GetChannelCount() {
  std::vector<QStringList> rows;
  if (!Db()->QueryRows(QStringLiteral("select count(*) from channel"), rows, 1) || rows[0].isEmpty()) return 0;
  return rows[0].first().toInt();
}

// Both colours are left untouched unless a row was read, so the caller's defaults survive a false.
bool CReservoirAreaMgr::GetChannelColors(const QString& areaName, const QString& deviceName,
                                         const QString& channelName, int& tempColor, int& humiColor) {
  int areaId, channelNo;
  QString deviceId;
  ResolveKeys(areaName, deviceName, channelName, areaId, deviceId, channelNo);
  std::vector<QStringList> rows;
  if (!Db()->QueryRows(QStringLiteral("select temp_color, humi_color from channel "
                                      "where reservoir_id = ? and device_id = ? and channel_id = ?"),
                       rows, 2, {areaId, deviceId, channelNo}) ||
      rows[0].isEmpty()) {
    return false;
  }
  tempColor = rows[0].first().toInt();
  humiColor = rows[1].first().toInt();
  return true;
}

bool CReservoirAreaMgr::DeviceIdExists(const QString& deviceId, int areaId) {
  bool found = false;
  // Only `found` matters here. A key that the engine matches but that differs in case does not
  // count as existing.
  FirstExact(Db(), QStringLiteral("select device_id from device where reservoir_id = ? and device_id = ?"),
             {areaId, deviceId}, 0, deviceId, &found);
  return found;
}

bool CReservoirAreaMgr::DeviceNameExists(const QString& deviceName, int areaId) {
  bool found = false;
  FirstExact(Db(), QStringLiteral("select device_name from device where reservoir_id = ? and device_name = ?"),
             {areaId, deviceName}, 0, deviceName, &found);
  return found;
}

bool CReservoirAreaMgr::ChannelNameExists(const QString& channelName, int areaId) {
  bool found = false;
  // No device in the condition: a channel name is looked for in the whole area, which is how
  // InsertChannel keeps it unique there.
  FirstExact(Db(), QStringLiteral("select channel_name from channel where reservoir_id = ? and channel_name = ?"),
             {areaId, channelName}, 0, channelName, &found);
  return found;
}

void CReservoirAreaMgr::GetAreaNames(QStringList& names) {
  std::vector<QStringList> rows;
  if (Db()->QueryRows(QStringLiteral("select reservoir_name from reservoir_area order by reservoir_name"), rows, 1)) {
    // Appended, not assigned: what the list already holds stays, and a failed query adds nothing.
    // The other name lists work the same way.
    names += rows[0];
  }
}

void CReservoirAreaMgr::GetDeviceNames(const QString& areaName, QStringList& names) {
  std::vector<QStringList> rows;
  if (Db()->QueryRows(QStringLiteral("select device_name from device where reservoir_id = ? order by device_name"),
                      rows, 1, {GetAreaId(areaName)})) {
    names += rows[0];
  }
}

void CReservoirAreaMgr::GetAreaChannelNames(const QString& areaName, QStringList& names) {
  std::vector<QStringList> rows;
  if (Db()->QueryRows(QStringLiteral("select channel_name from channel where reservoir_id = ? order by channel_name"),
                      rows, 1, {GetAreaId(areaName)})) {
    names += rows[0];
  }
}

void CReservoirAreaMgr::GetChannelNames(const QString& areaName, const QString& deviceName, QStringList& names) {
  const int areaId = GetAreaId(areaName);
  const QString deviceId = GetDeviceId(areaId, deviceName);
  if (deviceId.isEmpty()) return;
  std::vector<QStringList> rows;
  if (Db()->QueryRows(QStringLiteral("select channel_name, device_id from channel where reservoir_id = ? and "
                                     "device_id = ? order by channel_name"),
                      rows, 2, {areaId, deviceId})) {
    for (qsizetype i = 0; i < rows[0].size(); ++i) {
      // The name was resolved to an exact key above, but the engine may compare keys more loosely,
      // so rows of a similar key are dropped here.
      if (rows[1].value(i) == deviceId) names += rows[0].value(i);
    }
  }
}

void CReservoirAreaMgr::GetDeviceChannelNames(const QString& areaName,
                                              std::vector<std::pair<QString, QStringList>>& devices) {
  std::vector<QStringList> rows;
  // One query for the whole area instead of one for each device. The left join keeps devices that
  // have no channels, and the loop below needs the order by device name and key to see where a
  // device ends.
  if (!Db()->QueryRows(QStringLiteral("select d.device_name, d.device_id, c.channel_name, c.device_id from device d "
                                      "left join channel c on c.reservoir_id = d.reservoir_id and c.device_id = "
                                      "d.device_id where d.reservoir_id = ? order by d.device_name, d.device_id, "
                                      "c.channel_name"),
                       rows, 4, {GetAreaId(areaName)})) {
    return;
  }
  // Rows (A, k1, c1), (A, k1, c2) and (B, k2, nothing) give A with two channels and B with an
  // empty list. Two devices of the same name but different keys stay two entries.
  for (qsizetype i = 0; i < rows[0].size(); ++i) {
    // Rows come grouped by device (name, then key).
    if (i == 0 || rows[0][i] != rows[0][i - 1] || rows[1][i] != rows[1][i - 1]) devices.emplace_back(rows[0][i], QStringList{});
    // A channel counts only when its key is the device's exactly, whatever the engine's collation;
    // a device without channels comes with an empty one.
    if (rows[3][i] == rows[1][i]) devices.back().second += rows[2][i];
  }
}

// ---------------------------------------------------------------------------------------------
// Areas

bool CReservoirAreaMgr::InsertArea(const QString& areaName) {
  if (!IsValidAreaName(areaName)) return false;
  CBasicDb* db = Db();
  // An engine that needs sequences takes the id from area_seq; on the others the column is left
  // out and the database fills it.
  const QString sql = db->NeedsSequences()
                          ? QStringLiteral("insert into reservoir_area(reservoir_id, reservoir_name) values(area_seq.nextval, ?)")
                          : QStringLiteral("insert into reservoir_area(reservoir_name) values(?)");
  const bool ok = db->Execute(sql, {areaName});
  db->Flush();
  return ok;
}

bool CReservoirAreaMgr::RenameArea(const QString& newName, const QString& oldName) {
  // The old name is a file name too: a stored name that is not one never reaches a path.
  if (!IsValidAreaName(newName) || !IsValidAreaName(oldName)) return false;
  const int areaId = GetAreaId(oldName);
  if (areaId < 0) return false;
  // The layout file first: when it cannot follow the new name, nothing is changed.
  const QString oldPath = LayoutPath(oldName);
  const QString newPath = LayoutPath(newName);
  // Remembered for the way back: an area whose page was never opened may have no file, and then
  // there is nothing to move or to undo. QFile::rename does not overwrite, so a file already under
  // the new name stops the renaming before the database is touched.
  const bool fileMoved = QFileInfo(oldPath).isFile();
  if (fileMoved && !QFile::rename(oldPath, newPath)) return false;
  CBasicDb* db = Db();
  if (!db->Execute(QStringLiteral("update reservoir_area set reservoir_name = ? where reservoir_id = ?"),
                   {newName, areaId})) {
    // The row keeps the old name, so the file must return to it, or the next opening would start
    // an empty layout.
    if (fileMoved) QFile::rename(newPath, oldPath);
    return false;
  }
  // The row already has its new name, so the result is not asked: a backup that cannot be moved
  // does not fail the renaming.
  if (QFileInfo(LayoutBackupPath(oldName)).isFile()) QFile::rename(LayoutBackupPath(oldName), LayoutBackupPath(newName));
  // The page is still looked up under the old name; SetPath gives it the new file.
  if (IAreaPages* pages = Pages(); pages && pages->IsOpen(oldName)) pages->SetPath(oldName, newPath);
  db->Flush();
  return true;
}

bool CReservoirAreaMgr::DeleteArea(const QString& areaName) {
  const int areaId = GetAreaId(areaName);
  if (areaId < 0) return false;
  // With pages present the area must be open, because its channels are removed through the page
  // first. If it cannot be opened or the page refuses, the method ends before a file or a row is
  // removed here. The opening may create an empty layout file, which is removed again below.
  // Without pages the work starts at the files.
  if (IAreaPages* pages = Pages()) {
    OpenAreaLayout(areaName);
    if (!pages->IsOpen(areaName) || !pages->DeleteAllChannels(areaName)) return false;
    pages->Close(areaName);
  }
  // A stored name that is no valid file name never reaches a path; its rows are still deleted
  // below.
  if (IsValidAreaName(areaName)) {
    QFile::remove(LayoutPath(areaName));
    QFile::remove(LayoutBackupPath(areaName));
  }
  // Every row of the area, also of devices that no page showed, and its backup rows: an area made
  // later may be given the same id.
  CBasicDb* db = Db();
  // What belongs to a device or channel goes before the device, and the area's own row last of
  // all. When a statement fails, GetAreaId therefore still finds the area and the deletion can be
  // called again. The table names are put into the text because a placeholder can stand only for a
  // value.
  for (const char* table : {"history", "warn", "history_backup", "warn_backup", "jurisdiction", "channel", "device"}) {
    if (!db->Execute(QStringLiteral("delete from %1 where reservoir_id = ?").arg(QLatin1String(table)), {areaId})) {
      return false;
    }
  }
  if (!db->Execute(QStringLiteral("delete from reservoir_area where reservoir_id = ?"), {areaId})) return false;
  db->Flush();
  return true;
}

bool CReservoirAreaMgr::IsAreaAcquiring(int areaId) {
  IAreaPages* pages = Pages();
  if (!pages) return false;
  const QString name = GetAreaName(areaId);
  // Only an open page knows of acquisition, so a closed or unknown area counts as not acquiring.
  return pages->IsOpen(name) && pages->IsAcquiring(name);
}

// ---------------------------------------------------------------------------------------------
// Devices

bool CReservoirAreaMgr::InsertDevice(CDevice* device, const QString& areaName) {
  // Never under an area that was not found (-1), nor without a device key.
  if (!device || device->GetAreaId() < 0 || device->GetDeviceId().isEmpty() || !IsStorableName(device->GetName()) ||
      device->GetAreaId() != GetAreaId(areaName)) {
    return false;
  }
  const DDeviceSettings s = device->GetSettings();
  // The values are bound by position and must keep the order of the thirteen columns named in the
  // statement.
  const bool inserted = Db()->Execute(
      QStringLiteral("insert into device(reservoir_id, device_id, serial_num, device_name, device_type, "
                     "sample_interval, communicate_mode, serial_port, serial_baud, net_address, net_port, unify_save, "
                     "save_interval) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      {device->GetAreaId(), device->GetDeviceId(), device->GetSerialNum(), s.name, device->GetTypeCode(),
       s.sampleInterval, s.communicateMode, s.serialPort, s.serialBaud, s.netAddress, s.netPort, s.unifySave,
       s.saveInterval});
  if (!inserted) return false;
  // The channels come after the device's row and are walked in a separate vector, so that removing
  // one from the device does not disturb the loop.
  std::vector<CChannel*> channels;
  device->GetChannels(channels);
  for (CChannel* channel : channels) {
    // A refused channel leaves the object as well, so that the device in memory holds just what
    // was stored. With one of four refused, the device is kept with three.
    if (!InsertChannel(channel)) device->RemoveChannel(channel);
  }
  if (device->GetChannelCount() > 0) return true;
  // A device is not kept without a channel: its row is taken back, and the caller's object has by
  // now lost the channels that were refused.
  DeleteDevice(areaName, device->GetDeviceId());
  return false;
}

bool CReservoirAreaMgr::UpdateDevice(CDevice* device, const QString& areaName, const QString& oldDeviceName) {
  if (!device || !IsStorableName(device->GetName())) return false;
  const DDeviceSettings s = device->GetSettings();
  // The row is found by its key, so the name may change in the same statement. The save settings
  // are not written here; UpdateDeviceSaveSettings does that.
  const bool ok = Db()->Execute(
      QStringLiteral("update device set device_name = ?, sample_interval = ?, communicate_mode = ?, serial_port = ?, "
                     "serial_baud = ?, net_address = ?, net_port = ? where reservoir_id = ? and device_id = ?"),
      {s.name, s.sampleInterval, s.communicateMode, s.serialPort, s.serialBaud, s.netAddress, s.netPort,
       GetAreaId(areaName), device->GetDeviceId()});
  if (!ok) return false;
  if (IAreaPages* pages = Pages(); pages && pages->IsOpen(areaName)) {
    if (CDeviceList* list = pages->GetDevices(areaName)) {
      // The shown device still bears its old name. When the caller edited that very object there
      // is nothing to copy.
      if (CDevice* shown = list->FindDeviceByName(oldDeviceName); shown && shown != device) shown->CopySettings(*device);
    }
  }
  return true;
}

bool CReservoirAreaMgr::UpdateDeviceSaveSettings(const CDevice* device) {
  if (!device) return false;
  return Db()->Execute(
      QStringLiteral("update device set unify_save = ?, save_interval = ? where reservoir_id = ? and device_id = ?"),
      {device->GetUnifySave(), device->GetSaveInterval(), device->GetAreaId(), device->GetDeviceId()});
}

bool CReservoirAreaMgr::RenameDevice(const QString& newName, const QString& oldName, const QString& areaName) {
  if (!IsStorableName(newName)) return false;
  const int areaId = GetAreaId(areaName);
  const QString deviceId = GetDeviceId(areaId, oldName);
  if (deviceId.isEmpty()) return false;
  // The database goes first: if the update fails, the page goes on showing the name that is
  // stored.
  if (!Db()->Execute(QStringLiteral("update device set device_name = ? where reservoir_id = ? and device_id = ?"),
                     {newName, areaId, deviceId})) {
    return false;
  }
  if (IAreaPages* pages = Pages(); pages && pages->IsOpen(areaName)) {
    if (CDeviceList* list = pages->GetDevices(areaName)) {
      if (CDevice* shown = list->FindDeviceByName(oldName)) shown->SetName(newName);
    }
  }
  return true;
}

// Removes the device's row alone; rows of its channels, history and warnings are not touched.
// InsertDevice uses it when none of the channels could be stored.
bool CReservoirAreaMgr::DeleteDevice(const QString& areaName, const QString& deviceId) {
  return Db()->Execute(QStringLiteral("delete from device where reservoir_id = ? and device_id = ?"),
                       {GetAreaId(areaName), deviceId});
}

bool CReservoirAreaMgr::GetDeviceCommSettings(const QString& deviceId, QStringList& settings, int areaId) {
  std::vector<QStringList> rows;
  if (!Db()->QueryRows(QStringLiteral("select communicate_mode, serial_port, serial_baud, net_address, net_port, "
                                      "device_id from device where reservoir_id = ? and device_id = ?"),
                       rows, 6, {areaId, deviceId})) {
    return false;
  }
  int match = -1, matches = 0;
  for (qsizetype i = 0; i < rows[5].size(); ++i) {
    if (rows[5].value(i) == deviceId) {
      match = static_cast<int>(i);
      ++matches;
    }
  }
  // Exactly one row must match. With none or several, `settings` is left as it was, so no
  // connection is described by a row picked at random.
  if (matches != 1) return false;
  const QString mode = rows[0].value(match);
  // Three texts are appended in either case: the mode, then port and baud rate for a serial line,
  // or else address and port of the network.
  if (mode.toInt() == CDevice::kCommSerial) {
    settings << mode << rows[1].value(match) << rows[2].value(match);
  } else {
    settings << mode << rows[3].value(match) << rows[4].value(match);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Channels

bool CReservoirAreaMgr::InsertChannel(CChannel* channel) {
  if (!channel) return false;
  // The limit holds for the whole database, not for an area or device. The count is taken before
  // the insert, so the last channel allowed goes in at kMaxChannels - 1. This refusal and the two
  // below tell the user why; a failed insert only returns false.
  if (GetChannelCount() >= kMaxChannels) {
    platform::Prompt::Message(QStringLiteral("添加失败,通道数量已超过上限!"));
    return false;
  }
  const QString name = channel->GetName();
  if (!IsStorableName(name)) {
    platform::Prompt::Message(QString::fromUtf8(kNameNotStorableText));
    return false;
  }
  if (ChannelNameExists(name, channel->GetAreaId())) {
    platform::Prompt::Message(QStringLiteral("通道名称 %1 已占用!").arg(name));
    return false;
  }
  // The colours go in as int64_t because COLORREF is unsigned: a value above the range of int
  // would otherwise turn negative.
  return Db()->Execute(
      QStringLiteral("insert into channel(reservoir_id, device_id, channel_id, channel_name, save_interval, "
                     "warn_save_interval, temp_color, humi_color, temp_unit, humi_unit, temp_show, humi_show, "
                     "show_avg, avg_count) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      {channel->GetAreaId(), channel->GetDeviceId(), static_cast<int>(channel->GetChannelNo()), name,
       channel->GetSaveInterval(), channel->GetAlarmSaveInterval(), static_cast<int64_t>(channel->GetTempColor()),
       static_cast<int64_t>(channel->GetHumiColor()), channel->GetTemperatureUnit(), channel->GetHumidityUnit(),
       channel->IsShowTemp(), channel->IsShowHumi(), channel->IsShowAverage(), channel->GetAverageCount()});
}

bool CReservoirAreaMgr::UpdateChannel(CChannel* channel) {
  if (!channel) return false;
  // The device's area is preferred; the channel's own is used only for a channel without a device.
  const int areaId = channel->GetDevice() ? channel->GetDevice()->GetAreaId() : channel->GetAreaId();
  // Writes only how the channel is displayed. Its name is changed by RenameChannel, and the save
  // intervals are not part of this statement.
  return Db()->Execute(
      QStringLiteral("update channel set temp_color = ?, humi_color = ?, temp_unit = ?, humi_unit = ?, temp_show = ?, "
                     "humi_show = ?, show_avg = ?, avg_count = ? where reservoir_id = ? and device_id = ? and "
                     "channel_id = ?"),
      {static_cast<int64_t>(channel->GetTempColor()), static_cast<int64_t>(channel->GetHumiColor()),
       channel->GetTemperatureUnit(), channel->GetHumidityUnit(), channel->IsShowTemp(), channel->IsShowHumi(),
       channel->IsShowAverage(), channel->GetAverageCount(), areaId, channel->GetDeviceId(),
       static_cast<int>(channel->GetChannelNo())});
}

bool CReservoirAreaMgr::RenameChannel(const QString& areaName, const QString& deviceName, const QString& oldName,
                                      const QString& newName) {
  if (!IsStorableName(newName)) return false;
  const int areaId = GetAreaId(areaName);
  const QString deviceId = GetDeviceId(areaId, deviceName);
  const int channelNo = GetChannelId(areaId, deviceId, oldName);
  // A missing area gives -1 and a missing device an empty key, and both are passed on to the next
  // lookup, so this one test covers all three names.
  if (channelNo < 0) return false;
  if (!Db()->Execute(QStringLiteral("update channel set channel_name = ? where reservoir_id = ? and device_id = ? "
                                    "and channel_id = ?"),
                     {newName, areaId, deviceId, channelNo})) {
    return false;
  }
  if (IAreaPages* pages = Pages(); pages && pages->IsOpen(areaName)) {
    if (CDeviceList* list = pages->GetDevices(areaName)) {
      if (CDevice* device = list->FindDeviceByName(deviceName)) {
        // Found by the old name, which the shown channel keeps until SetName, so the search must
        // come first.
        if (CChannel* shown = device->FindChannelByName(oldName)) {
          shown->SetName(newName);
          shown->Invalidate();
        }
      }
    }
  }
  return true;
}

bool CReservoirAreaMgr::DeleteChannel(int areaId, int channelNo, const QString& deviceId) {
  // The channel's row goes last: after a failure it is still there and the deletion can be
  // repeated. The backup tables are not in this list; DeleteArea clears them with the area.
  for (const char* table : {"history", "warn", "jurisdiction", "channel"}) {
    if (!Db()->Execute(QStringLiteral("delete from %1 where reservoir_id = ? and device_id = ? and channel_id = ?")
                           .arg(QLatin1String(table)),
                       {areaId, deviceId, channelNo})) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Layout pages

int CReservoirAreaMgr::OpenAreaLayout(const QString& areaName) {
  // Returns 1 only when this call opened the page. 0 covers a page that was already open and every
  // failure, which is why DeleteArea asks IsOpen afterwards.
  IAreaPages* pages = Pages();
  if (pages && pages->IsOpen(areaName)) {
    pages->Activate(areaName);
    return 0;
  }
  if (!IsValidAreaName(areaName)) return 0;
  const QString path = LayoutPath(areaName);
  if (!QFileInfo(path).isFile()) {
    QDir().mkpath(GetConfigPath());
    QFile file(path);
    // NewOnly makes the opening fail if the file has appeared since the test above, so an existing
    // layout is never emptied.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return 0;
    file.close();
  }
  // Tested this late so that the layout file is made even when there are no pages to show it.
  if (!pages) return 0;
  return pages->Open(areaName, path) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Model loading

namespace {
// DeviceFromRow reads these columns by position (0 is the area, 4 the type, 12 the save interval),
// so a change of order or number must be made there, in the count of 13 passed to QueryRows, and
// in any query given to LoadDevices.
const char* const kDeviceColumns =
    "reservoir_id, device_id, serial_num, device_name, device_type, sample_interval, communicate_mode, serial_port, "
    "serial_baud, net_address, net_port, unify_save, save_interval";
}

CDevice* CReservoirAreaMgr::LoadDevice(const QString& deviceId, int areaId) {
  std::vector<QStringList> rows;
  if (!Db()->QueryRows(
          QStringLiteral("select %1 from device where reservoir_id = ? and device_id = ?").arg(QLatin1String(kDeviceColumns)),
          rows, 13, {areaId, deviceId})) {
    return nullptr;
  }
  for (qsizetype i = 0; i < rows[1].size(); ++i) {
    // The first row whose key matches exactly is built; the new device belongs to the caller. Null
    // comes back for no match and also for a row that DeviceFromRow turns down.
    if (rows[1].value(i) == deviceId) return DeviceFromRow(rows, static_cast<int>(i));
  }
  return nullptr;
}

void CReservoirAreaMgr::LoadDevices(const QString& deviceQuery, const DbParams& params, CDeviceList& list) {
  std::vector<QStringList> rows;
  if (!Db()->QueryRows(deviceQuery, rows, 13, params)) return;
  for (qsizetype i = 0; i < rows[0].size(); ++i) {
    CDevice* device = DeviceFromRow(rows, static_cast<int>(i));
    // A device the list does not take is still owned here and must be deleted. Rows that gave no
    // device are skipped, so one damaged row does not stop the others.
    if (device && !list.AddDevice(device)) delete device;
  }
}

void CReservoirAreaMgr::LoadAreaDevices(int areaId, CDeviceList& list) {
  LoadDevices(QStringLiteral("select %1 from device where reservoir_id = ?").arg(QLatin1String(kDeviceColumns)),
              {areaId}, list);
}

CDevice* CReservoirAreaMgr::DeviceFromRow(const std::vector<QStringList>& columns, int row) {
  if (columns.size() < 13) return nullptr;
  const auto col = [&](int c) { return columns[static_cast<size_t>(c)].value(row); };
  const QString name = col(3);
  if (name.isEmpty()) return nullptr;
  CDeviceFoctory* factory = korb::singleton<CDeviceFoctory>::Instance();
  // The type code selects what is built, and null comes back when nothing is. The row's device_id
  // is not passed on: LoadChannels searches by the key that the new object itself reports.
  CDevice* device = factory->GetHead()->CreateDevice(TextToInt(col(4)), col(2), name, TextToInt(col(0)));
  if (!device) return nullptr;
  // Starts from the settings the new device already has, so that its name and any field without a
  // column here keep their values when the whole set is written back.
  DDeviceSettings s = device->GetSettings();
  s.sampleInterval = TextToInt(col(5));
  s.communicateMode = TextToInt(col(6));
  s.serialPort = TextToInt(col(7));
  s.serialBaud = TextToInt(col(8));
  s.netAddress = col(9);
  s.netPort = TextToInt(col(10));
  s.unifySave = TextToInt(col(11));
  s.saveInterval = TextToInt(col(12));
  device->SetSettings(s);
  LoadChannels(device);
  return device;
}

void CReservoirAreaMgr::LoadChannels(CDevice* device) {
  if (!device) return;
  std::vector<QStringList> rows;
  if (!Db()->QueryRows(QStringLiteral("select reservoir_id, device_id, channel_id, channel_name, save_interval, "
                                      "warn_save_interval, temp_color, humi_color from channel "
                                      "where reservoir_id = ? and device_id = ?"),
                       rows, 8, {device->GetAreaId(), device->GetDeviceId()})) {
    return;
  }
  CHandleDeviceType* chain = korb::singleton<CDeviceFoctory>::Instance()->GetHead();
  for (qsizetype i = 0; i < rows[0].size(); ++i) {
    // Channels of a key that only the engine's collation takes for the same are left out, as in
    // the lookups above.
    if (rows[1].value(i) != device->GetDeviceId()) continue;
    const QString name = rows[3].value(i);
    if (name.isEmpty()) continue;
    CChannel* channel = chain->CreateChannel(device->GetTypeCode(), TextToInt(rows[2].value(i)), device, name);
    if (!channel) continue;
    channel->SetSaveInterval(TextToInt(rows[4].value(i)));
    channel->SetAlarmSaveInterval(TextToInt(rows[5].value(i)));
    // Not read with TextToInt, which gives 0 for anything outside int: an unsigned colour such as
    // 4294967295 would be lost.
    channel->SetTempColor(static_cast<COLORREF>(rows[6].value(i).toLongLong()));
    channel->SetHumiColor(static_cast<COLORREF>(rows[7].value(i).toLongLong()));
    // As with devices, a channel that the device does not take remains owned here.
    if (!device->AddChannel(channel)) delete channel;
  }
}
