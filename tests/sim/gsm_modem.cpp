/*
 * Plays the modem's side of the line: FrameLength cuts the incoming bytes into commands or message
 * bodies, and Answer turns one such piece into a reply. The two are tied by textMode_, which
 * Answer sets with the prompt and clears at the next body, so it decides what ends the following
 * piece. mutex_ guards the mode, the format and the two prefixes that tests may change while the
 * modem runs. Received, Messages and RelayOn work from the recorded requests instead.
 */
#include "tests/sim/gsm_modem.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint8_t kEscape = 0x1B;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

GsmModem::GsmModem(Format initial) : format_(initial) { Start(); }

GsmModem::~GsmModem() { Stop(); }

void GsmModem::SetErrorOn(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  errorOn_ = prefix;
}

void GsmModem::SetSilentOn(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentOn_ = prefix;
}

Bytes GsmModem::Received() const {
  Bytes all;
  for (const Bytes& request : Requests()) all.insert(all.end(), request.begin(), request.end());
  return all;
}

std::vector<std::string> GsmModem::Messages() const {
  std::vector<std::string> texts;
  for (const Bytes& request : Requests()) texts.emplace_back(request.begin(), request.end());
  return texts;
}

GsmModem::Format GsmModem::MessageFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

bool GsmModem::RelayOn() const {
  // From the recorded commands, so the answer holds as soon as a command has been received.
  bool on = false;
  for (const std::string& message : Messages()) {
    // The CR in the text keeps a longer number such as 68,10 from matching, and a later match
    // overrides an earlier one.
    if (message.rfind("AT+EGPIO=68,1\r", 0) == 0) on = true;
    if (message.rfind("AT+EGPIO=68,0\r", 0) == 0) on = false;
  }
  return on;
}

std::size_t GsmModem::FrameLength(const Bytes& pending, bool quiet) {
  bool textMode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    textMode = textMode_;
  }
  if (textMode) {
    const auto end = std::find_if(pending.begin(), pending.end(),
                                  [](std::uint8_t b) { return b == kCtrlZ || b == kEscape; });
    // The end byte stays in the piece, since Answer reads it to tell Ctrl-Z from ESC.
    return end == pending.end() ? 0 : static_cast<std::size_t>(end - pending.begin()) + 1;
  }
  const auto cr = std::find(pending.begin(), pending.end(), static_cast<std::uint8_t>('\r'));
  if (cr == pending.end()) return quiet ? pending.size() : 0;  // no command: taken as it stands
  const std::size_t end = static_cast<std::size_t>(cr - pending.begin()) + 1;
  // For "AT\r\n" end is 3 and byte 3 is the LF, so 4 is returned; for "AT\rA" it is 3.
  if (end < pending.size()) return pending[end] == '\n' ? end + 1 : end;
  return quiet ? end : 0;  // an LF may still follow
}

Bytes GsmModem::Answer(const Bytes& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Bytes ok = Text("\r\nOK\r\n");
  const Bytes error = Text("\r\nERROR\r\n");
  if (textMode_) {
    // A dropped or failed body leads back to commands just as a sent one does.
    textMode_ = false;
    if (request.back() == kEscape) return ok;
    if (errorOn_ == kBody) return Text("\r\n+CMS ERROR: 500\r\n");
    return Text("\r\n+CMGS: " + std::to_string(++messageReference_) + "\r\n\r\nOK\r\n");
  }
  std::string command(request.begin(), request.end());
  while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
  if (command.rfind("AT", 0) != 0) return {};
  // Silence is looked at before ERROR, and both before the command takes effect, so a refused
  // AT+CMGF=1 leaves the format as it was.
  if (!silentOn_.empty() && command.rfind(silentOn_, 0) == 0) return {};
  if (!errorOn_.empty() && errorOn_ != kBody && command.rfind(errorOn_, 0) == 0) return error;
  if (command == "AT+CMGF=1" || command == "AT+CMGF=0") {
    format_ = command.back() == '1' ? Format::kText : Format::kPdu;
    return ok;
  }
  if (command.rfind("AT+CMGS=", 0) == 0) {
    // In PDU mode the parameter would be a length: a quoted number is an invalid parameter.
    if (format_ == Format::kPdu) return Text("\r\n+CMS ERROR: 304\r\n");
    textMode_ = true;
    return Text("\r\n> ");
  }
  return ok;
}

}  // namespace sim
