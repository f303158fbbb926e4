#pragma once
// Reading and writing a QX2450 channel's input range in the collector over its serial port. Each
// returns an empty text on success, else the message for the user; the port is closed before it
// returns.

#include <QString>

// On success `code` is the range code the device reports ("0D" already taken as "03").
QString ReadQx2450Range(int port, int baud, const QString& serialNum, int channel, QString* code);
QString WriteQx2450Range(int port, int baud, const QString& serialNum, int channel, const QString& code);
