/*
 * Carries out one request and one reply with a QX2450 on a serial port, to read or write a
 * channel's range code. Both functions check their arguments, open the port, exchange, close it
 * and then let the check of the reply decide.
 */
#include "devconfig/qx2450_range.h"

#include "devconfig/device_exchange.h"
#include "platform/serial/serial.h"

namespace {

QString OpenRangePort(CSerial& serial, int port, int baud) {
  if (serial.Open(port, static_cast<unsigned long>(baud), 10240, 10240) != 0) {
    return QStringLiteral("打开串口 %1 失败").arg(port);
  }
  return QString();
}

}  // namespace

QString ReadQx2450Range(int port, int baud, const QString& serialNum, int channel, QString* code) {
  const QString failed = QStringLiteral("读取失败!");
  QString aa;
  // Refused before the port is opened; channels run from 0 to 9.
  if (!Qx2450AddressText(serialNum, &aa) || channel < 0 || channel > 9) return failed;
  CSerial serial;
  const QString error = OpenRangePort(serial, port, baud);
  if (!error.isEmpty()) return error;
  Bytes reply;
  // The result of the exchange shows only in the reply, which the parser below accepts or refuses.
  AsciiSendAndRead(serial, ExchangeWaits().asciiReadMs, Qx2450ReadRangeCommand(aa, channel), &reply);
  serial.Close();
  return ParseQx2450RangeReply(reply, aa, channel, code) ? QString() : failed;
}

QString WriteQx2450Range(int port, int baud, const QString& serialNum, int channel, const QString& code) {
  const QString failed = QStringLiteral("写入失败!");
  QString aa;
  // As for reading, and the code must be exactly two characters: "3" is refused, "03" passes.
  if (!Qx2450AddressText(serialNum, &aa) || channel < 0 || channel > 9 || code.size() != 2) return failed;
  CSerial serial;
  const QString error = OpenRangePort(serial, port, baud);
  if (!error.isEmpty()) return error;
  Bytes reply;
  AsciiSendAndRead(serial, ExchangeWaits().asciiWriteMs, Qx2450WriteRangeCommand(aa, channel, code), &reply);
  serial.Close();
  return CheckQx2450WriteReply(reply, aa) ? QString() : failed;
}
