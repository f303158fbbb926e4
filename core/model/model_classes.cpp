#include "core/model/model_classes.h"

#include "core/model/device.h"
#include "core/model/device_list.h"

#include <mutex>

void RegisterModelClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::ClassRegistry::Register(&CDevice::kClass);
    platform::ClassRegistry::Register(&CDeviceList::kClass);
  });
}
