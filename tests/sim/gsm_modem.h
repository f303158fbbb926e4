#pragma once
// A GSM modem on a pseudo-terminal for the alarm tests. It records every byte it receives, cut into
// commands (up to CR, with an LF that follows) and message bodies (after AT+CMGS, up to Ctrl-Z or
// ESC), and answers like a modem. Like many modems at power-on it starts in PDU mode (unless told
// otherwise), in which it refuses a message addressed by a phone number:
//   AT+CMGF=1 / AT+CMGF=0  ->  "\r\nOK\r\n", text mode / PDU mode from now on
//   AT+CMGS="<number>" in PDU mode   ->  "\r\n+CMS ERROR: 304\r\n"
//   AT+CMGS="<number>" in text mode  ->  "\r\n> ", then the body up to Ctrl-Z  ->  "\r\n+CMGS: <n>\r\n\r\nOK\r\n"
//   body ended by ESC    ->  "\r\nOK\r\n" (the message is dropped)
//   AT+EGPIO=68,1 / ,0   ->  "\r\nOK\r\n", the relay switches
//   ATD...; ATH and any other AT command  ->  "\r\nOK\r\n"
// On demand it answers "\r\nERROR\r\n" to the commands that begin with a given text (for the
// message body: the text "BODY"), and through PtyDevice it can stay silent.

#include "tests/sim/pty_device.h"

#include <mutex>
#include <string>
#include <vector>

namespace sim {

class GsmModem : public PtyDevice {
 public:
  // The name that SetErrorOn uses for the message body.
  static constexpr const char* kBody = "BODY";

  enum class Format { kPdu, kText };

  explicit GsmModem(Format initial = Format::kPdu);
  ~GsmModem() override;

  // Answers ERROR to commands that begin with `prefix` ("AT+CMGS", "ATD", kBody); empty: never.
  void SetErrorOn(const std::string& prefix);
  // Never answers commands that begin with `prefix` (a modem that answers ATD only once the call
  // is taken); empty: answers all.
  void SetSilentOn(const std::string& prefix);

  // Every byte received so far that belongs to a complete command or body, in order.
  Bytes Received() const;
  // The received commands and bodies as texts, in order (bytes as they came, line ends included).
  std::vector<std::string> Messages() const;
  // Waits until at least `count` commands and bodies have been received.
  bool WaitForMessages(std::size_t count, Ms timeout) const { return WaitForRequests(count, timeout); }
  // Whether the last relay command received switched the relay on.
  bool RelayOn() const;
  // The message format the modem is in now.
  Format MessageFormat() const;

 protected:
  std::size_t FrameLength(const Bytes& pending, bool quiet) override;
  Bytes Answer(const Bytes& request) override;

 private:
  mutable std::mutex mutex_;
  bool textMode_ = false;  // between the prompt and Ctrl-Z or ESC
  Format format_;
  int messageReference_ = 0;
  std::string errorOn_;
  std::string silentOn_;
};

}  // namespace sim
