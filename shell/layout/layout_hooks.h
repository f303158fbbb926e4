#pragma once
// What a layout page needs of parts of the program that are built elsewhere: the logged-in user,
// the database, the acquisition, the client server and the live-curve pane. Each is a small
// interface that the program installs at start-up; until then a default that does nothing
// stands in (nobody logged in, no database, nothing acquiring, no clients, no curve pane).
// Installed objects are not owned; install them on the interface thread before pages open.

#include "core/model/device.h"

#include <QObject>
#include <QString>

class CDeviceList;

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

struct DLayoutHooks {
  ILayoutUsers* users = nullptr;
  ILayoutDatabase* database = nullptr;
  ILayoutAcquisition* acquisition = nullptr;
  ILayoutClientServer* clientServer = nullptr;
  ILayoutCurvePane* curvePane = nullptr;
};

// Installs the hooks; a null member falls back to its default.
void SetLayoutHooks(const DLayoutHooks& hooks);

// The installed hooks, or the defaults.
ILayoutUsers& LayoutUsers();
ILayoutDatabase& LayoutDatabase();
ILayoutAcquisition& LayoutAcquisition();
ILayoutClientServer& LayoutClientServer();
ILayoutCurvePane& LayoutCurvePane();

// User types.
inline constexpr int kUserNobody = 0;
inline constexpr int kUserAdministrator = 1;
inline constexpr int kUserOperator = 2;
