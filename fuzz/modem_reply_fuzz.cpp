// Feeds arbitrary bytes to the reader of the GSM modem's answers, as the port hands them over, and
// makes the log text of each answer with a phone number masked. The input is:
//   byte 0  bit 0: the wait is for the "> " prompt
//   byte 1  the length of the phone number (its remainder by 24), then the number's bytes
//   then pieces, each a length byte and that many bytes (the last one may be cut), one read each.
// Every input must end the wait or leave it waiting, never crash, read out of bounds, keep more
// than the reader's bound or loop without end; log texts are printable and at most 80 characters.

#include "acquisition/alarms/modem_reply.h"
#include "acquisition/alarms/warn_msg_manager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckLogText(const std::string& text) {
  if (text.size() > 80) std::abort();
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool wantPrompt = (data[0] & 1) != 0;
  size_t at = 2;
  const size_t phoneLength = std::min<size_t>(data[1] % 24, size - at);
  const QByteArray phone(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(phoneLength));
  at += phoneLength;
  const std::string masked = phone.isEmpty() ? std::string() : CWarnMsgManager::MaskedNumber(QString::fromLatin1(phone));

  CModemReplyReader reader(wantPrompt);
  std::string line;
  CModemReplyReader::Result result = CModemReplyReader::Result::kNone;
  while (at < size && result == CModemReplyReader::Result::kNone) {
    const size_t n = data[at++];
    const size_t take = std::min(n, size - at);
    result = reader.Feed(reinterpret_cast<const char*>(data + at), take, &line);
    at += take;
  }
  if (result == CModemReplyReader::Result::kNone) {
    result = reader.Feed(nullptr, 0, &line);  // a look without new bytes
    line = reader.LastText();
  }
  if (line.size() > CModemReplyReader::kMaxKept) std::abort();
  CheckLogText(ModemLogText(line, phone, masked));
  return 0;
}
