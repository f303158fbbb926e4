/*
 * Reads and writes a channel's limits as two register pairs, upper and lower, each holding
 * temperature and then humidity. GetDeviceTransport turns stored settings into a transport; CLink
 * opens it and hides from the callers whether a serial port or a socket carries the frames. One
 * link serves all exchanges of a call and is released by its destructor. A write ends with a
 * commit, sent only after both pairs were accepted.
 */
#include "devconfig/qx310_limits.h"

#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/storage/reservoir_area_mgr.h"
#include "devconfig/device_exchange.h"
#include "platform/net/tcp_socket.h"
#include "platform/serial/serial.h"

namespace {

const QString kReadFailed = QStringLiteral("读取设备上下限失败!");
const QString kWriteFailed = QStringLiteral("写入设备上下限失败!");

QString ConnectFailure(const QString& address) { return QStringLiteral("连接到%1失败......").arg(address); }

// One exchange on either transport; the reply checks differ.
class CLink {
 public:
  explicit CLink(const DDeviceTransport& t) : m_t(t) {}
  // Runs on every return path of the functions below, so an early error also releases the port or
  // socket.
  ~CLink() {
    if (m_serial.IsOpen()) m_serial.Close();
    m_socket.Close();
  }
  QString Open() {
    if (m_t.serial) return OpenDeviceSerialPort(m_serial, m_t.port, m_t.baud);
    if (!ConnectDevice(m_socket, m_t.address, m_t.netPort)) return ConnectFailure(m_t.address);
    return QString();
  }
  // Asks for two consecutive registers in one request, so a pair arrives whole or not at all. The
  // Modbus body is the same on both transports; framing and reply check differ.
  bool Read(int unit, int reg, std::uint16_t* first, std::uint16_t* second) {
    Bytes reply;
    const Bytes body = ModbusReadBody(unit, reg, 2);
    if (m_t.serial) {
      // The exchange reports nothing here that is used; a short or absent reply is left to the
      // check.
      SerialSendAndRead(m_serial, SerialFrame(body), &reply, ExchangeWaits().serialReplyMs);
      return CheckQx310SerialRead(reply, unit, first, second);
    }
    // The reply is checked only if the collection succeeded, so a failed one never reaches `first`
    // and `second`.
    return NetSendAndCollect(m_socket, Qx310NetFrame(body), kQx310NetReadReplySize, &reply) &&
           CheckQx310NetRead(reply, unit, first, second);
  }
  // `wholeNetCheck` matters on the network only; the serial check always gets the unit, register
  // and count.
  bool Write(int unit, int reg, const std::vector<std::uint16_t>& values, bool wholeNetCheck) {
    Bytes reply;
    const Bytes body = ModbusWriteBody(unit, reg, values);
    const int count = static_cast<int>(values.size());
    if (m_t.serial) {
      SerialSendAndRead(m_serial, SerialFrame(body), &reply, ExchangeWaits().serialReplyMs);
      return CheckQx310SerialWrite(reply, unit, reg, count);
    }
    return NetSendAndCollect(m_socket, Qx310NetFrame(body), kQx310NetWriteReplySize, &reply) &&
           CheckQx310NetWrite(reply, unit, reg, count, wholeNetCheck);
  }

 private:
  DDeviceTransport m_t;
  CSerial m_serial;
  platform::TcpSocket m_socket;
};

// Channels count from 1 here, so 0 is refused.
bool ServedChannel(int channel) { return channel >= 1 && channel <= kQx310MaxConfigChannel; }

}  // namespace

bool GetDeviceTransport(const QString& deviceKey, int areaId, DDeviceTransport* transport) {
  QStringList settings;
  // Three settings are needed: the kind, then COM port and baud rate, or address and network port.
  if (!korb::singleton<CReservoirAreaMgr>::Instance()->GetDeviceCommSettings(deviceKey, settings, areaId) ||
      settings.size() < 3) {
    return false;
  }
  // Text that is not a number becomes 0 through toInt and is not reported. Only the fields of the
  // chosen transport are set; the others keep what the caller had in them.
  transport->serial = settings[0].toInt() == CDevice::kCommSerial;
  if (transport->serial) {
    transport->port = settings[1].toInt();
    transport->baud = settings[2].toInt();
  } else {
    transport->address = settings[1];
    transport->netPort = settings[2].toInt();
  }
  return true;
}

QString ReadQx310Limits(const DDeviceTransport& transport, int unit, int channel, DQx310Limits* limits, bool* readUpper,
                        bool* readLower) {
  *readUpper = *readLower = false;
  // Checked before the link exists, so a wrong channel opens nothing. Both flags are already false
  // by then.
  if (!ServedChannel(channel)) return kReadFailed;
  CLink link(transport);
  const QString error = link.Open();
  if (!error.isEmpty()) return error;
  if (!link.Read(unit, Qx310UpperRegister(channel), &limits->tempUpper, &limits->humiUpper)) {
    return QStringLiteral("读取设备上限失败!");
  }
  *readUpper = true;
  // When this read fails, the upper pair is already in `limits` with its flag set, so the caller
  // can still show it.
  if (!link.Read(unit, Qx310LowerRegister(channel), &limits->tempLower, &limits->humiLower)) {
    return QStringLiteral("读取设备下限失败!");
  }
  *readLower = true;
  return QString();
}

QString WriteQx310Limits(const DDeviceTransport& transport, int unit, int channel, const DQx310Limits& limits) {
  if (!ServedChannel(channel)) return kWriteFailed;
  CLink link(transport);
  const QString error = link.Open();
  if (!error.isEmpty()) return error;
  // The values go in register order, temperature first, matching the read.
  if (!link.Write(unit, Qx310UpperRegister(channel), {limits.tempUpper, limits.humiUpper}, false)) {
    return QStringLiteral("写入设备上限失败!");
  }
  if (!link.Write(unit, Qx310LowerRegister(channel), {limits.tempLower, limits.humiLower}, false)) {
    return QStringLiteral("写入设备下限失败!");
  }
  // Writes 1 to the commit register with the stricter network check. If either pair failed, the
  // function has returned and no commit is sent.
  if (!link.Write(unit, kQx310CommitRegister, {1}, true)) {
    return kWriteFailed;
  }
  return QString();
}
