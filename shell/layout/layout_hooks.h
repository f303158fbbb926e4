#pragma once
// What a layout page needs of parts of the program that are built elsewhere: the logged-in user,
// the database, the acquisition, the client server, the live-curve pane, the device tree and the
// dialogs of the page's commands. Each is a small
// interface that the program installs at start-up; until then a default that does nothing
// stands in (nobody logged in, no database, nothing acquiring, no clients, no curve pane).
// Installed objects are not owned; install them on the interface thread before pages open.

#include "core/model/device.h"

#include <QObject>
#include <QString>

#include <vector>

class CDeviceList;
class QWidget;

class ILayoutUsers {
 public:
  virtual ~ILayoutUsers() = default;
  // 0 nobody logged in, 1 "管理员", 2 "操作员".
  virtual int GetCurrentUserType() const = 0;
};

class ILayoutDatabase {
 public:
  virtual ~ILayoutDatabase() = default;
  // Adds the area's database devices with their channels to `devices`; false when the database
  // cannot be asked (the page keeps the values of its file).
  virtual bool LoadAreaDevices(const QString& areaName, CDeviceList& devices) = 0;
};

class ILayoutAcquisition {
 public:
  virtual ~ILayoutAcquisition() = default;
  virtual bool IsAnyAreaAcquiring() const = 0;
};

class ILayoutClientServer {
 public:
  virtual ~ILayoutClientServer() = default;
  virtual void NotifyAreaClosed(const QString& areaName) = 0;
};

class ILayoutCurvePane {
 public:
  virtual ~ILayoutCurvePane() = default;
  // The pane's window, the target of WM_REFRESH_CURVE; null when there is none.
  virtual QObject* GetWindow() const = 0;
  // WM_SET_CURVE_CHANNELS: the pane shows these lines (null: none) and is done with the map
  // when the call returns.
  virtual void SetCurveChannels(const CurveLineMap* lines) = 0;
};

// The device tree, told by the page's commands what they changed (the WM_TREE_* messages, sent
// as direct calls on the interface thread). The texts are the area, device and channel names as
// the database holds them; the objects belong to the page and live at least for the call. The
// tree tells the client programs where the message table says so.
class ILayoutTree {
 public:
  virtual ~ILayoutTree() = default;
  // WM_TREE_ADD_DEVICE: a device item with one item per channel under the area's item.
  virtual void AddDevice(const QString& areaName, CDevice* device) = 0;
  // WM_TREE_DELETE_DEVICE.
  virtual void DeleteDevice(const QString& areaName, const QString& deviceName) = 0;
  // WM_TREE_ADD_CHANNEL.
  virtual void AddChannel(const QString& areaName, const QString& deviceName, const QString& channelName,
                          CChannel* channel) = 0;
  // WM_TREE_DELETE_CHANNEL.
  virtual void DeleteChannel(const QString& areaName, const QString& deviceName, const QString& channelName) = 0;
  // WM_TREE_RENAME_AREA: renames the area's item, its row and its layout file; -1 when refused,
  // else 0.
  virtual int RenameArea(const QString& oldName, const QString& newName) = 0;
};

// How a dialog of a page command ended. kUnavailable: the program has no such dialog yet; the
// page then says "该功能暂未提供!" and changes nothing.
enum class LayoutDialogResult { kOk, kCancel, kUnavailable };
// How the export of a channel's history ended; only kDone lets the channel's deletion go on.
enum class LayoutExportResult { kDone, kFailed, kCancelled, kUnavailable };

// What the new-device dialog gives: the model, the identifier (the serial text) and the name.
struct DNewDeviceInput {
  int typeCode = 0;
  QString serialNum;
  QString name;
};
// What the batch dialog gives: the model's name, the first and last numbers and the name prefix.
struct DBatchAddInput {
  QString typeName;
  int first = 1;
  int last = 1;
  QString prefix;
};
// What the new-channel dialog gives: the device (by name), the channel number and the name.
struct DNewChannelInput {
  QString deviceName;
  int channelNo = 0;
  QString name;
};

// The dialogs of the page's commands. Each is modal on `parent`; the fields are filled on kOk.
class ILayoutDialogs {
 public:
  virtual ~ILayoutDialogs() = default;
  virtual LayoutDialogResult NewDevice(QWidget* parent, const QString& areaName, DNewDeviceInput& input) = 0;
  virtual LayoutDialogResult BatchAdd(QWidget* parent, const QString& areaName, DBatchAddInput& input) = 0;
  virtual LayoutDialogResult NewChannel(QWidget* parent, const std::vector<CDevice*>& devices,
                                        DNewChannelInput& input) = 0;
  // The export of one channel's history, asked for before the channel is deleted.
  virtual LayoutExportResult ExportChannelHistory(QWidget* parent, const QString& areaName, const QString& deviceName,
                                                  const QString& channelName) = 0;
  // The picture file to load as the page's background; kCancel when none was chosen.
  virtual LayoutDialogResult ChoosePicture(QWidget* parent, QString& path) = 0;
  // The picture size dialog, preset with `width` x `height`.
  virtual LayoutDialogResult PictureSize(QWidget* parent, int& width, int& height) = 0;
  // The area properties dialog, preset with the area name and the page size.
  virtual LayoutDialogResult AreaProperties(QWidget* parent, QString& areaName, int& width, int& height) = 0;
};

struct DLayoutHooks {
  ILayoutUsers* users = nullptr;
  ILayoutDatabase* database = nullptr;
  ILayoutAcquisition* acquisition = nullptr;
  ILayoutClientServer* clientServer = nullptr;
  ILayoutCurvePane* curvePane = nullptr;
  ILayoutTree* tree = nullptr;
  ILayoutDialogs* dialogs = nullptr;
};

// Installs the hooks; a null member falls back to its default.
void SetLayoutHooks(const DLayoutHooks& hooks);

// The installed hooks, or the defaults.
ILayoutUsers& LayoutUsers();
ILayoutDatabase& LayoutDatabase();
ILayoutAcquisition& LayoutAcquisition();
ILayoutClientServer& LayoutClientServer();
ILayoutCurvePane& LayoutCurvePane();
// Without a tree nothing is told (and an area rename is refused); without dialogs every dialog
// answers kUnavailable.
ILayoutTree& LayoutTree();
ILayoutDialogs& LayoutDialogs();

// User types.
inline constexpr int kUserNobody = 0;
inline constexpr int kUserAdministrator = 1;
inline constexpr int kUserOperator = 2;
