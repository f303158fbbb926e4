#pragma once
// Result numbers of the serial-port classes. The callers of the port classes were written against the
// Windows error numbers, so the classes report those numbers (0 for success) on every platform.

namespace platform::serial_error {

inline constexpr long kSuccess = 0;
inline constexpr long kFileNotFound = 2;            // no such port: number out of range, no device, not a tty
inline constexpr long kAccessDenied = 5;            // the port is in use (held by another opener)
inline constexpr long kInvalidHandle = 6;           // the operation needs an open port
inline constexpr long kGenFailure = 31;             // any other failure of the system
inline constexpr long kInvalidParameter = 87;       // an argument or a line setting the port refuses
inline constexpr long kBusy = 170;                  // the previous listener thread has not ended yet
inline constexpr long kOperationAborted = 995;      // a wait was cut short by Close
inline constexpr long kDeviceNotConnected = 1167;   // the line hung up (device removed, far side closed)
inline constexpr long kAlreadyInitialized = 1247;   // Open on a port object that is already open
inline constexpr long kTimeout = 1460;              // the time-out passed before the operation completed

}  // namespace platform::serial_error
