#pragma once
// Device type codes: the small integers that name a device model in the database, the layout
// file, the drivers and the client protocol. Code 9 is not used.

enum DeviceTypeCode : int {
  DEVICE_TYPE_UNKNOWN = 0,
  DEVICE_TYPE_QX310 = 1,
  DEVICE_TYPE_QX530_TH = 2,
  DEVICE_TYPE_QX530_G = 3,
  DEVICE_TYPE_QX530TH = 4,
  DEVICE_TYPE_QX520TH = 5,
  DEVICE_TYPE_QX530THC = 6,
  DEVICE_TYPE_QX2450 = 7,
  DEVICE_TYPE_QX2450W = 8,
  DEVICE_TYPE_QX530_TH_N = 10,
};
