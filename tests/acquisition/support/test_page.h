#pragma once
// Stand-ins for the acquisition tests: a driver that opens nothing, and a layout page without
// widgets whose window hands arriving readings to its controller, as the layout view does.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive.h"
#include "core/model/type_codes.h"

#include <QObject>

namespace acqtest {

// Starts on any port, serves no values, counts its listeners.
class NullDrive : public CDrive {
 public:
  int GetTypeCode() const override { return DEVICE_TYPE_QX530TH; }
  bool GetValue(const QString&, int16_t, DValuePair&) override { return false; }
  bool StartSerial(int, int, int) override { return true; }
  void StopSerial() override {}
  bool StartNetwork(const QString&, int, int) override { return true; }
  void StopNetwork() override {}
  int AddDevice(const DDeviceInfo&) override { return ++m_count, 1; }
  void RemoveDevice(const QString&, const QString&) override { --m_count; }
  int GetDeviceCount() override { return m_count; }

 private:
  int m_count = 0;
};

class ReadingWindow : public QObject {
 public:
  CAcquisitionController* controller = nullptr;
  bool event(QEvent* e) override {
    if (e->type() != platform::MessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<platform::MessageEvent*>(e);
    if (m->message() == platform::WM_READING_ARRIVED && controller) controller->OnReadingArrived(m->wParam(), m->lParam());
    return true;
  }
};

// The page of area "冷库"; records what the controller asks of it.
class TestPage : public IAcquisitionPage {
 public:
  QString GetAreaName() const override { return QStringLiteral("冷库"); }
  CDeviceList* GetDevices() override { return &devices; }
  QObject* GetWindow() override { return &window; }
  void SendChannelsToCurvePane(bool show) override { curveShown = show; }
  void RefreshCurvePane() override { ++refreshes; }
  void InvalidateObj(const platform::Rect&) override { ++invalidated; }
  void InvalidateAll() override {}

  CDeviceList devices;
  ReadingWindow window;
  bool curveShown = false;
  int refreshes = 0;
  int invalidated = 0;
};

}  // namespace acqtest
