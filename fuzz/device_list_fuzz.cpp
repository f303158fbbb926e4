// Loads arbitrary bytes as an area's device list: every input must load or throw
// ArchiveException, never crash, read out of bounds or allocate without limit.

#include "core/model/device_list.h"
#include "core/model/model_classes.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterModelClasses();
  CDeviceList list;
  platform::Archive ar(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  try {
    list.Serialize(ar);
  } catch (const platform::ArchiveException&) {
  }
  return 0;
}
