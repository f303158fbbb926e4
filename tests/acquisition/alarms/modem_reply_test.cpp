// The reader of the modem's answers fed piece by piece, and the log text of an answer with the
// phone number masked.

#include "acquisition/alarms/modem_reply.h"
#include "acquisition/alarms/warn_msg_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Result = CModemReplyReader::Result;

TEST(ModemReply, FinalResultsAndThePromptEndTheWait) {
  struct Case {
    const char* what;
    bool wantPrompt;
    std::vector<std::string> pieces;
    Result result;  // after the last piece
    std::string line;
  };
  const Case cases[] = {
      {"OK", false, {"AT+CMGF=1\r\r\nOK\r\n"}, Result::kOk, "OK"},
      {"OK split", false, {"\r\nO", "K", "\r"}, Result::kOk, "OK"},
      {"OK not yet ended", false, {"\r\nOK"}, Result::kNone, ""},
      {"error", false, {"\r\n+CMS ERROR: 500\r\n"}, Result::kError, "+CMS ERROR: 500"},
      {"busy", false, {"BUSY\n"}, Result::kError, "BUSY"},
      {"prompt", true, {"AT+CMGS=\"x\"\r\r\n> "}, Result::kPrompt, "> "},
      {"OK does not end a wait for the prompt", true, {"OK\r\n"}, Result::kNone, ""},
      {"an error ends a wait for the prompt", true, {"ERROR\r\n"}, Result::kError, "ERROR"},
  };
  for (const Case& c : cases) {
    // A new reader for each case, so no text left over from the case before can complete a line.
    CModemReplyReader reader(c.wantPrompt);
    Result result = Result::kNone;
    std::string line;
    // Just the result of the last piece counts. In "OK split" neither "O" nor "K" ends the line;
    // the "\r" does, without waiting for a "\n".
    for (const std::string& piece : c.pieces) result = reader.Feed(piece.data(), piece.size(), &line);
    EXPECT_EQ(result, c.result) << c.what;
    if (result != Result::kNone) EXPECT_EQ(line, c.line) << c.what;
  }
}

TEST(ModemReply, ATimeOutReportsTheLastTextAndAChatteringLineIsBounded) {
  CModemReplyReader reader(false);
  // Two complete lines that are no final result, then an unfinished one: the wait goes on and the
  // unfinished text counts as the last.
  const std::string first = "RING\r\n+CLIP: x\r\npart";
  EXPECT_EQ(reader.Feed(first.data(), first.size(), nullptr), Result::kNone);
  EXPECT_EQ(reader.LastText(), "part");
  const std::string end = "\r\n";
  reader.Feed(end.data(), end.size(), nullptr);
  // The line end completes "part" and leaves nothing pending, yet the text is still reported.
  EXPECT_EQ(reader.LastText(), "part");

  const std::string noise(10000, 'x');
  // 10000 characters without a line end: the reader keeps kKeepTail of them, so the line cannot
  // grow without limit.
  reader.Feed(noise.data(), noise.size(), nullptr);
  EXPECT_EQ(reader.LastText().size(), CModemReplyReader::kKeepTail);
  // The first line end closes the noise, so "OK" stands on its own line and is still recognised.
  const std::string ok = "\r\nOK\r\n";
  std::string line;
  EXPECT_EQ(reader.Feed(ok.data(), ok.size(), &line), Result::kOk);
}

TEST(ModemReply, LogTextsMaskThePhoneNumberEvenWhenTheMaskHoldsIt) {
  struct Case {
    const char* phone;
    std::string text;
    std::string logged;
  };
  // Replacing has to go on behind each inserted mask, since a search from the start would find
  // ".1234" in "...1234" again and not end. The last case shows the length limit: 100 letters
  // become 77 and three dots, 80 in all. The control character \x01 is logged as "?".
  const Case cases[] = {
      {"13800138000", "+CMGS: to 13800138000 and 13800138000", "+CMGS: to ...8000 and ...8000"},
      // The masked form "...1234" holds the number ".1234" itself.
      {".1234", "x.1234y.1234", "x...1234y...1234"},
      {"..1234", "..1234", "...1234"},
      {"1234", "call 1234\x01", "call (number not shown)?"},
      {"", std::string(100, 'a'), std::string(77, 'a') + "..."},
  };
  for (const Case& c : cases) {
    const QByteArray phone(c.phone);
    // Without a phone number there is nothing to mask, so the mask stays empty too.
    const std::string masked = phone.isEmpty() ? std::string() : CWarnMsgManager::MaskedNumber(QString::fromLatin1(phone));
    EXPECT_EQ(ModemLogText(c.text, phone, masked), c.logged) << c.phone;
  }
}

}  // namespace
