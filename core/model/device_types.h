#pragma once
// The device models: one handler per model in a chain of responsibility. Whoever needs a
// model-specific object (a device with its default channels, a bare device or channel to fill
// from the database, a driver, the model's name) asks the chain with a type code; the handler of
// that code answers, the others pass the request on, and the last one answers null, 0 or "".

#include "core/model/device.h"
#include "core/model/draw_obj.h"

#include <QString>

#include <functional>
#include <memory>

class CChannel;
class CDrive;

class CHandleDeviceType {
 public:
  virtual ~CHandleDeviceType();

  virtual CDevice* CreateDevice(int typeCode, const QString& serialNum, const QString& name, int areaId) = 0;
  virtual CDevice* NewDevice(const platform::Rect& rect, int typeCode, const QString& serialNum, const QString& name,
                             const QString& areaName, IDrawDocument* document) = 0;
  virtual CChannel* CreateChannel(int typeCode, int channelNo, CDevice* device, const QString& name) = 0;
  virtual CChannel* NewChannel(const platform::Rect& rect, int typeCode, int channelNo, CDevice* device,
                               const QString& name, IDrawDocument* document) = 0;
  virtual CDrive* CreateDrive(int typeCode) = 0;
  virtual QString GetTypeName(int typeCode) = 0;
  virtual int GetTypeCode() = 0;
  virtual int GetTypeCodeByName(const QString& name) = 0;

  CHandleDeviceType* GetNextHandler() const { return m_next; }
  void SetNext(CHandleDeviceType* next) { m_next = next; }

 protected:
  CHandleDeviceType* m_next = nullptr;  // owned
};

// Appends the handler at the end of the chain that starts at `head`.
void SetNextHandler(CHandleDeviceType* head, CHandleDeviceType* handler);

// A model's handler: its code, name, device and channel classes and default channels.
template <class Device, class Channel>
class CDeviceTypeModel : public CHandleDeviceType {
 public:
  CDevice* CreateDevice(int typeCode, const QString& serialNum, const QString& name, int areaId) override;
  CDevice* NewDevice(const platform::Rect& rect, int typeCode, const QString& serialNum, const QString& name,
                     const QString& areaName, IDrawDocument* document) override;
  CChannel* CreateChannel(int typeCode, int channelNo, CDevice* device, const QString& name) override;
  CChannel* NewChannel(const platform::Rect& rect, int typeCode, int channelNo, CDevice* device, const QString& name,
                       IDrawDocument* document) override;
  CDrive* CreateDrive(int typeCode) override;
  QString GetTypeName(int typeCode) override;
  int GetTypeCodeByName(const QString& name) override;

 protected:
  virtual QString ModelName() const = 0;
  virtual int DefaultChannelCount() const = 0;
  // "%s-CH%02d", or "%s-CH%03d" for models with more than 99 channels.
  virtual int ChannelNumberDigits() const { return 2; }
  // Settings a new device of the model starts with, beyond the device's own defaults.
  virtual void InitDevice(CDevice& device, bool isNew) {}
};

class CDeviceQX310;
class CDeviceQX530_TH;
class CDeviceQX530_G;
class CDeviceQX530TH;
class CDeviceQX520TH;
class CDeviceQX530THC;
class CDeviceQX2450;
class CDeviceQX530_TH_N;

#define ORV_DEVICE_TYPE_CLASS(cls, device, channel, code, name, count) \
  class cls : public CDeviceTypeModel<device, channel> {            \
   public:                                                          \
    int GetTypeCode() override { return code; }                     \
                                                                    \
   protected:                                                       \
    QString ModelName() const override { return QStringLiteral(name); } \
    int DefaultChannelCount() const override { return count; }      \
  };

class CChannelQX310;
class CChannelQX530_TH;
class CChannelQX530_G;
class CChannelQX530TH;
class CChannelQX520TH;
class CChannelQX530THC;
class CChannelQX2450;
class CChannelQX530_TH_N;

ORV_DEVICE_TYPE_CLASS(CDeviceTypeQX530_TH, CDeviceQX530_TH, CChannelQX530_TH, DEVICE_TYPE_QX530_TH, "QX530_TH", 3)
ORV_DEVICE_TYPE_CLASS(CDeviceTypeQX530TH, CDeviceQX530TH, CChannelQX530TH, DEVICE_TYPE_QX530TH, "QX530TH", 3)
ORV_DEVICE_TYPE_CLASS(CDeviceTypeQX520TH, CDeviceQX520TH, CChannelQX520TH, DEVICE_TYPE_QX520TH, "QX520TH", 1)
ORV_DEVICE_TYPE_CLASS(CDeviceTypeQX530THC, CDeviceQX530THC, CChannelQX530THC, DEVICE_TYPE_QX530THC, "QX530THC", 1)
ORV_DEVICE_TYPE_CLASS(CDeviceTypeQX2450, CDeviceQX2450, CChannelQX2450, DEVICE_TYPE_QX2450, "QX2450", 8)
ORV_DEVICE_TYPE_CLASS(CDeviceTypeQX530_TH_N, CDeviceQX530_TH_N, CChannelQX530_TH_N, DEVICE_TYPE_QX530_TH_N,
                      "QX530_TH_N", 3)
#undef ORV_DEVICE_TYPE_CLASS

class CDeviceTypeQX310 : public CDeviceTypeModel<CDeviceQX310, CChannelQX310> {
 public:
  int GetTypeCode() override { return DEVICE_TYPE_QX310; }

 protected:
  QString ModelName() const override { return QStringLiteral("QX310"); }
  int DefaultChannelCount() const override { return 128; }
  int ChannelNumberDigits() const override { return 3; }
};

// Network-push devices: communication mode 2 and port 8889; new ones also get the relay address.
class CDeviceTypeQX530_G : public CDeviceTypeModel<CDeviceQX530_G, CChannelQX530_G> {
 public:
  int GetTypeCode() override { return DEVICE_TYPE_QX530_G; }

 protected:
  QString ModelName() const override { return QStringLiteral("QX530_G"); }
  int DefaultChannelCount() const override { return 3; }
  void InitDevice(CDevice& device, bool isNew) override;
};

// The wireless QX2450: the QX2450's classes under its own code and name.
class CDeviceTypeQX2450W : public CDeviceTypeQX2450 {
 public:
  int GetTypeCode() override { return DEVICE_TYPE_QX2450W; }

 protected:
  QString ModelName() const override { return QStringLiteral("QX2450W"); }
};

// The end of the chain: a model the program does not know.
class CDeviceTypeUNKNOM : public CHandleDeviceType {
 public:
  CDevice* CreateDevice(int, const QString&, const QString&, int) override { return nullptr; }
  CDevice* NewDevice(const platform::Rect&, int, const QString&, const QString&, const QString&,
                     IDrawDocument*) override {
    return nullptr;
  }
  CChannel* CreateChannel(int, int, CDevice*, const QString&) override { return nullptr; }
  CChannel* NewChannel(const platform::Rect&, int, int, CDevice*, const QString&, IDrawDocument*) override {
    return nullptr;
  }
  CDrive* CreateDrive(int) override { return nullptr; }
  QString GetTypeName(int) override { return {}; }
  int GetTypeCode() override { return DEVICE_TYPE_UNKNOWN; }
  int GetTypeCodeByName(const QString&) override { return DEVICE_TYPE_UNKNOWN; }
};

// The process-wide factory (korb::singleton<CDeviceFoctory>) holding the chain.
class CDeviceFoctory {
 public:
  // Hooks of the later layers: the drivers of acquisition, and the area ids of the database.
  using DriveCreator = std::function<CDrive*(int typeCode)>;
  using AreaIdResolver = std::function<int(const QString& areaName)>;
  static void SetDriveCreator(DriveCreator creator);
  static CDrive* CallDriveCreator(int typeCode);
  static void SetAreaIdResolver(AreaIdResolver resolver);
  // The area's id, or -1 when the area is unknown (or no database is there to ask).
  static int ResolveAreaId(const QString& areaName);
  // The network address new QX530_G devices report to (profile [Settings] RelayServerAddress).
  static QString DefaultRelayAddress();

  CDeviceFoctory();
  virtual ~CDeviceFoctory();
  CDeviceFoctory(const CDeviceFoctory&) = delete;
  CDeviceFoctory& operator=(const CDeviceFoctory&) = delete;

  // Null when the name is empty.
  CDevice* NewDevice(const QString& name, const platform::Rect& rect, int typeCode, const QString& serialNum,
                     const QString& areaName, IDrawDocument* document);
  CChannel* NewChannel(const QString& name, const platform::Rect& rect, int typeCode, int channelNo, CDevice* device,
                       IDrawDocument* document);
  QString GetTypeName(int typeCode);
  CHandleDeviceType* GetHead() const { return m_head; }

 private:
  CHandleDeviceType* m_head = nullptr;
};
