#pragma once
// The configuration of the monitored site in the database: areas, devices and channels, with their
// cascades; the loading of devices and channels back into model objects; single reading and alarm
// rows; and an area's layout page and file. Stateless; reached as korb::singleton<CReservoirAreaMgr>.

#include "core/model/device.h"
#include "core/storage/basic_db.h"
#include "core/model/device_list.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// What the area manager needs of the open layout pages; the desktop program installs it. Without
// it no page counts as open.
class IAreaPages {
 public:
  virtual ~IAreaPages() = default;
  virtual bool IsOpen(const QString& areaName) = 0;
  virtual void Activate(const QString& areaName) = 0;
  // Opens the layout file at `path` as the area's page; false when it cannot be read.
  virtual bool Open(const QString& areaName, const QString& path) = 0;
  virtual void Close(const QString& areaName) = 0;
  // The open page's devices, or null.
  virtual CDeviceList* GetDevices(const QString& areaName) = 0;
  virtual void SetPath(const QString& areaName, const QString& newPath) = 0;
  // Acquiring, and no start or stop in progress.
  virtual bool IsAcquiring(const QString& areaName) = 0;
  // Runs the page's delete command on every channel (it asks its questions); true when no channel
  // is left.
  virtual bool DeleteAllChannels(const QString& areaName) = 0;
};

// A value as the row writers store it: with one decimal, exactly the number that printing it with
// "%0.1f" and reading the text back gives. Empty for a value that is not finite (never stored).
std::optional<double> StoredOneDecimal(double value);

// One reading row of `history` (or `history_backup`), columns in order.
struct DHistoryRow {
  int32_t areaId = 0;
  QString deviceId;
  int32_t channelNo = 0;
  QString time;  // "%Y-%m-%d %H:%M:%S"
  float value1 = 0, value2 = 0;
  float tempUpper = 0, tempUpperUpper = 0, tempLower = 0, tempLowerLower = 0;
  float humiUpper = 0, humiUpperUpper = 0, humiLower = 0, humiLowerLower = 0;
};

// One alarm row of `warn` (or `warn_backup`), columns in order.
struct DWarnRow {
  int32_t areaId = 0;
  QString deviceId;
  int32_t channelNo = 0;
  QString time;
  float triggerValue1 = 0, triggerValue2 = 0;
  float tempUpper = 0, tempLower = 0, humiUpper = 0, humiLower = 0;
  QString remark;
};

// Rows as texts, as files and table cells give them.
struct DHistoryText {
  QString area, device, channel, time;
  QString value1, value2;
  QString tempUpper, tempUpperUpper, tempLower, tempLowerLower;
  QString humiUpper, humiUpperUpper, humiLower, humiLowerLower;
};

struct DWarnText {
  QString area, device, channel, time;
  QString triggerValue1, triggerValue2;
  QString tempUpper, tempLower, humiUpper, humiLower;
  QString remark;
};

class CReservoirAreaMgr {
 public:
  static constexpr int kMaxChannels = 10000;

  CReservoirAreaMgr();
  virtual ~CReservoirAreaMgr();

  static void SetPages(IAreaPages* pages);
  // A name that can become a file name: not empty, not ".", no '/', '\', "..", control characters,
  // and storable (IsStorableName).
  static bool IsValidAreaName(const QString& name);
  // A name of an area, device or channel that the program's code page holds: SQLite stores the
  // names in it, and so do the layout files' names and the CSV files. A name it cannot hold would
  // come back with '?' in place of a character, and no longer find its rows. The writers below
  // refuse such a name; the dialogs tell the user with kNameNotStorableText.
  static bool IsStorableName(const QString& name);
  static constexpr const char* kNameNotStorableText = "名称中含有不支持的字符!";
  // Why a typed area name cannot be taken ("" when it can): the dialogs' message.
  static QString AreaNameRefusal(const QString& name);
  // The layout file of an area and its backup copy.
  static QString LayoutPath(const QString& areaName);
  static QString LayoutBackupPath(const QString& areaName);

  // Lookups.
  int GetAreaId(const QString& areaName);
  QString GetAreaName(int areaId);
  QString GetDeviceId(int areaId, const QString& deviceName);
  QString GetDeviceName(int areaId, const QString& deviceId);
  int GetDeviceType(int areaId, const QString& deviceName);
  int GetChannelId(int areaId, const QString& deviceId, const QString& channelName);
  int GetChannelCount();
  bool GetChannelColors(const QString& areaName, const QString& deviceName, const QString& channelName,
                        int& tempColor, int& humiColor);
  bool DeviceIdExists(const QString& deviceId, int areaId);
  bool DeviceNameExists(const QString& deviceName, int areaId);
  bool ChannelNameExists(const QString& channelName, int areaId);
  void GetAreaNames(QStringList& names);
  void GetDeviceNames(const QString& areaName, QStringList& names);
  void GetAreaChannelNames(const QString& areaName, QStringList& names);
  void GetChannelNames(const QString& areaName, const QString& deviceName, QStringList& names);
  // The area's devices with their channels, as GetDeviceNames and GetChannelNames give them for each
  // device (devices and each device's channels ordered by name), in one query.
  void GetDeviceChannelNames(const QString& areaName, std::vector<std::pair<QString, QStringList>>& devices);

  // Areas.
  bool InsertArea(const QString& areaName);
  bool RenameArea(const QString& newName, const QString& oldName);
  bool DeleteArea(const QString& areaName);
  bool IsAreaAcquiring(int areaId);

  // Devices.
  // False for a device of an unknown area (-1) or without a device key.
  bool InsertDevice(CDevice* device, const QString& areaName);
  bool UpdateDevice(CDevice* device, const QString& areaName, const QString& oldDeviceName);
  bool RenameDevice(const QString& newName, const QString& oldName, const QString& areaName);
  // Stores the device's unified-save flag and save interval in its row.
  bool UpdateDeviceSaveSettings(const CDevice* device);
  bool DeleteDevice(const QString& areaName, const QString& deviceId);
  bool GetDeviceCommSettings(const QString& deviceId, QStringList& settings, int areaId);

  // Channels.
  bool InsertChannel(CChannel* channel);
  bool UpdateChannel(CChannel* channel);
  bool RenameChannel(const QString& areaName, const QString& deviceName, const QString& oldName,
                     const QString& newName);
  bool DeleteChannel(int areaId, int channelNo, const QString& deviceId);

  // Layout pages.
  int OpenAreaLayout(const QString& areaName);

  // Model loading.
  CDevice* LoadDevice(const QString& deviceId, int areaId);
  // Runs a query of the 13 `device` columns and adds the device of each row to the list.
  void LoadDevices(const QString& deviceQuery, const DbParams& params, CDeviceList& list);
  // Adds every device of the area (with its channels) to the list.
  void LoadAreaDevices(int areaId, CDeviceList& list);
  CDevice* DeviceFromRow(const std::vector<QStringList>& columns, int row);
  void LoadChannels(CDevice* device);

  // Row writers; the table is one of history, history_backup, warn, warn_backup. `db` is the
  // connection to write through (the storage thread has its own), the program's one by default.
  bool InsertHistoryRow(const DHistoryRow& row, const QString& table = QStringLiteral("history"),
                        CBasicDb* db = nullptr);
  // Rows of a batch (a storage pass, an import), in order. Engines that take several rows an INSERT
  // get them that many a statement; a statement that is refused is written again row by row, so
  // a row refused on its own (its key already stored) takes no other with it. `stored`, when
  // given, gets a flag a row. Returns the number of rows stored. `failed`, when given, is set when
  // the engine refused a row for any other reason than its key being stored already (a full table,
  // a lock wait, a lost connection); the rows after it are then not tried, and a caller that
  // writes in a transaction rolls it back and keeps every row.
  // A row of an unknown area or channel (-1) or without a device key is never stored.
  int InsertHistoryRows(const std::vector<const DHistoryRow*>& rows, const QString& table = QStringLiteral("history"),
                        CBasicDb* db = nullptr, std::vector<char>* stored = nullptr, bool* failed = nullptr);
  bool InsertWarnRow(const DWarnRow& row, const QString& table = QStringLiteral("warn"), CBasicDb* db = nullptr);
  // The time operand of a statement: "?" or, on Oracle, to_date(?, 'yyyy-MM-DD HH24:MI:SS').
  QString FormatTimeLiteral(CBasicDb* db = nullptr);

  // The value and limit columns of the row with the same keys and time; `db` as for the writers.
  bool UpdateHistoryRow(const DHistoryRow& row, CBasicDb* db = nullptr);
  bool UpdateWarnRow(const DWarnRow& row, CBasicDb* db = nullptr);

  bool ImportHistoryRecord(const DHistoryText& record);
  bool UpdateHistoryRecord(const DHistoryText& record);
  bool ImportWarnRecord(const DWarnText& record);
  bool UpdateWarnRecord(const DWarnText& record);
  bool DeleteRecord(const QString& table, const QString& areaName, const QString& deviceName,
                    const QString& channelName, const QString& time);

 private:
  CBasicDb* Db();
  // Area id, device key and channel number of the names (-1, empty, -1 where one is unknown).
  void ResolveKeys(const QString& areaName, const QString& deviceName, const QString& channelName, int& areaId,
                   QString& deviceId, int& channelNo);
  DHistoryRow HistoryRowFromText(const DHistoryText& record);
  DWarnRow WarnRowFromText(const DWarnText& record);
};
