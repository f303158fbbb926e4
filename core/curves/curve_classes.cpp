/*
 * Registers the four curve classes under one function-local once flag, so concurrent callers wait
 * for the first pass and later calls do nothing.
 */
#include "core/curves/curve_classes.h"

#include "core/curves/kel_fiber_line.h"
#include "core/curves/kel_line_th.h"

#include <mutex>

void RegisterCurveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::ClassRegistry::Register(&CKelLineTH::kClass);
    platform::ClassRegistry::Register(&CKelLineQX2450::kClass);
    platform::ClassRegistry::Register(&CKelFiberLine::kClass);
    platform::ClassRegistry::Register(&CKelFiberLineList::kClass);
  });
}
