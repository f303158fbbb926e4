#pragma once
// Messages of the library to the user of the calling program. A library shows no message boxes:
// each message is one line on standard error, in UTF-8.

#include <string>

namespace linkhub {

void ShowMessage(const std::string& text);

}  // namespace linkhub
