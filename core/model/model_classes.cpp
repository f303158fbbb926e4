/*
 * Hands the class descriptors of the curves, devices, drawing object and channels to the archive's
 * registry, once per process.
 */
#include "core/model/model_classes.h"

#include "core/model/channel_models.h"
#include "core/model/device.h"
#include "core/model/device_list.h"
#include "core/curves/curve_classes.h"

#include <mutex>

void RegisterModelClasses() {
  static std::once_flag once;
  // A concurrent caller waits here until the first one has finished, so none returns to a
  // half-filled registry.
  std::call_once(once, [] {
    RegisterCurveClasses();
    for (const platform::ClassInfo* info :
         {&CDevice::kClass, &CDeviceList::kClass, &CDrawObj::kClass, &CChannel::kClass, &CChannelQX310::kClass,
          &CChannelQX530_TH::kClass, &CChannelQX530_G::kClass, &CChannelQX530TH::kClass, &CChannelQX520TH::kClass,
          &CChannelQX530THC::kClass, &CChannelQX2450::kClass, &CChannelQX530_TH_N::kClass}) {
      platform::ClassRegistry::Register(info);
    }
  });
}
