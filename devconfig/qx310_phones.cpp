/*
 * Reads and writes an alarm phone number kept as two 32-bit numbers in four registers. The text is
 * split into its parts, framed for the transport, exchanged through CPhoneLink and checked byte by
 * byte before anything is taken from the reply. The frame and check functions hold no state and
 * take the transport as a flag, which must be the same for a request and its reply. A write is two
 * exchanges on one link, the data and then the commit.
 */
#include "devconfig/qx310_phones.h"

#include "platform/net/tcp_socket.h"
#include "platform/serial/serial.h"

namespace {

// Joins four bytes, highest first: 00 02 1B 10 gives 0x00021B10, or 138000. The casts come before
// the shifts because a byte would otherwise be promoted to a signed int. The caller makes sure
// that at + 3 is inside the buffer.
std::uint32_t Long(const Bytes& bytes, std::size_t at) {
  return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8) |
         std::uint32_t(bytes[at + 3]);
}

bool Begins(const Bytes& bytes, std::initializer_list<std::uint8_t> head) {
  // The length is tested first, so the loop cannot run past a short reply.
  if (bytes.size() < head.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t b : head) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

Bytes Framed(bool network, const Bytes& body) { return network ? Qx310NetFrame(body) : SerialFrame(body); }

QString ConnectFailure(const QString& address) { return QStringLiteral("连接到%1失败......").arg(address); }

// One phone exchange on either transport: opened, used, released.
class CPhoneLink {
 public:
  explicit CPhoneLink(const DDeviceTransport& t) : m_t(t) {}
  // Releases the transport on every return path, a failed check included.
  ~CPhoneLink() {
    if (m_serial.IsOpen()) m_serial.Close();
    m_socket.Close();
  }
  QString Open() {
    if (m_t.serial) return OpenDeviceSerialPort(m_serial, m_t.port, m_t.baud);
    if (!ConnectDevice(m_socket, m_t.address, m_t.netPort)) return ConnectFailure(m_t.address);
    return QString();
  }
  // Sends the request and collects the reply (the serial line: what is waiting after the wait).
  Bytes Exchange(const Bytes& request, std::size_t netExpected) {
    // `netExpected` applies to the network only, where the reply is collected up to a known size.
    Bytes reply;
    if (m_t.serial) {
      SerialSendAndRead(m_serial, request, &reply, ExchangeWaits().serialReplyMs);
    } else if (!NetSendAndCollect(m_socket, request, netExpected, &reply)) {
      // Whatever part had arrived is dropped; the empty reply then fails the size check of the
      // caller.
      reply.clear();
    }
    return reply;
  }
  bool network() const { return !m_t.serial; }

 private:
  DDeviceTransport m_t;
  CSerial m_serial;
  platform::TcpSocket m_socket;
};

// Qx310PhoneRegister does no range check, so a number outside 1 to 3 must be stopped before it
// becomes a register address.
bool ValidPhone(int phone) { return phone >= 1 && phone <= kQx310Phones; }

}  // namespace

bool SplitPhoneText(const QString& text, std::uint32_t* first, std::uint32_t* second) {
  if (text.size() != 11) return false;
  // Compared with the ASCII digits, so digits of other scripts, signs and blanks are refused. Both
  // outputs stay untouched on failure.
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  *first = text.left(6).toUInt();
  *second = text.mid(6).toUInt();
  // For example "00012300045" splits into 123 and 45; the leading zeros are lost here and
  // PhoneText puts them back.
  return true;
}

QString PhoneText(std::uint32_t first, std::uint32_t second) {
  // Zero padding to 6 and 5 places restores the split: 123 and 45 give "00012300045". The widths
  // are minimums, so a first part above 999999 would make the text longer than 11.
  return QStringLiteral("%1%2").arg(first, 6, 10, QLatin1Char('0')).arg(second, 5, 10, QLatin1Char('0'));
}

// Four registers are eight data bytes, both parts in one request.
Bytes Qx310PhoneReadFrame(bool network, int reg) { return Framed(network, ModbusReadBody(kQx310PhoneUnit, reg, 4)); }

Bytes Qx310PhoneWriteFrame(bool network, int reg, std::uint32_t first, std::uint32_t second) {
  // Each part can exceed 65535 (up to 999999 and 99999), so it takes two registers, high word
  // first: 138000 goes out as 0x0002, 0x1B10.
  const std::vector<std::uint16_t> values = {static_cast<std::uint16_t>(first >> 16), static_cast<std::uint16_t>(first),
                                             static_cast<std::uint16_t>(second >> 16), static_cast<std::uint16_t>(second)};
  return Framed(network, ModbusWriteBody(kQx310PhoneUnit, reg, values));
}

Bytes Qx310PhoneCommitFrame(bool network) {
  return Framed(network, ModbusWriteBody(kQx310PhoneUnit, kQx310CommitRegister, {1}));
}

// The outputs are written only after every check has passed.
bool CheckQx310PhoneRead(bool network, const Bytes& reply, std::uint32_t* first, std::uint32_t* second) {
  std::size_t data = 0;
  if (network) {
    if (reply.size() != kQx310PhoneNetReadReplySize ||
        !Begins(reply, {0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, kQx310PhoneUnit, 0x03, 0x08})) {
      return false;
    }
    // The data starts after 6 header bytes, unit, function and byte count. With 8 data bytes that
    // makes 17, and the 0x0B in the header counts the 11 bytes after it.
    data = 9;
  } else {
    // 3 leading bytes, 8 data bytes and 2 CRC bytes make 13. The size is tested first, so the CRC
    // check always gets a full frame.
    if (reply.size() != kQx310PhoneSerialReadReplySize || !Begins(reply, {kQx310PhoneUnit, 0x03, 0x08}) ||
        !CrcTailMatches(reply.data(), reply.size())) {
      return false;
    }
    data = 3;
  }
  *first = Long(reply, data);
  *second = Long(reply, data + 4);
  return true;
}

// The 4 is the number of registers written, which the serial reply must repeat.
bool CheckQx310PhoneWrite(bool network, const Bytes& reply, int reg) {
  if (network) return CheckQx310NetWrite(reply, kQx310PhoneUnit, reg, 4, false);
  return CheckQx310SerialWrite(reply, kQx310PhoneUnit, reg, 4);
}

// Differs from the data write in its quantity of 1 and in having the whole network reply compared.
bool CheckQx310PhoneCommit(bool network, const Bytes& reply) {
  if (network) return CheckQx310NetWrite(reply, kQx310PhoneUnit, kQx310CommitRegister, 1, true);
  return CheckQx310SerialWrite(reply, kQx310PhoneUnit, kQx310CommitRegister, 1);
}

QString ReadQx310Phone(const DDeviceTransport& transport, int phone, QString* text) {
  // The message names the phone by its index, never by the number itself.
  const QString failed = QStringLiteral("读取手机号码%1失败!").arg(phone);
  if (!ValidPhone(phone)) return failed;
  CPhoneLink link(transport);
  const QString error = link.Open();
  if (!error.isEmpty()) return error;
  const Bytes reply =
      link.Exchange(Qx310PhoneReadFrame(link.network(), Qx310PhoneRegister(phone)), kQx310PhoneNetReadReplySize);
  std::uint32_t first = 0, second = 0;
  if (!CheckQx310PhoneRead(link.network(), reply, &first, &second)) return failed;
  *text = PhoneText(first, second);
  return QString();
}

QString WriteQx310Phone(const DDeviceTransport& transport, int phone, const QString& text) {
  std::uint32_t first = 0, second = 0;
  // The text is checked before the index, so for bad text the user gets the input message even if
  // the index is wrong too.
  if (!SplitPhoneText(text, &first, &second)) return QStringLiteral("手机号码输入有误!");
  const QString failed = QStringLiteral("写入手机号码%1失败!").arg(phone);
  if (!ValidPhone(phone)) return failed;
  CPhoneLink link(transport);
  const QString error = link.Open();
  if (!error.isEmpty()) return error;
  const int reg = Qx310PhoneRegister(phone);
  const bool net = link.network();
  // The write reply has the same size whatever the number of registers, so both exchanges expect
  // kQx310NetWriteReplySize.
  if (!CheckQx310PhoneWrite(net, link.Exchange(Qx310PhoneWriteFrame(net, reg, first, second), kQx310NetWriteReplySize),
                            reg)) {
    return failed;
  }
  // Sent only once the data write was confirmed. If the commit fails, the user gets the same
  // message as for a failed write.
  if (!CheckQx310PhoneCommit(net, link.Exchange(Qx310PhoneCommitFrame(net), kQx310NetWriteReplySize))) return failed;
  return QString();
}
