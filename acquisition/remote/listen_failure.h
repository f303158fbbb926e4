#pragma once
// What the user is told when the client server cannot listen on its port: clients cannot connect
// while it lasts. The technical line ("bind failed. error : 98") goes to standard error; the window
// gets a status-bar line and one message box, in Chinese, naming the port and the reason.

#include <QString>

#include <cstdint>

// `error`: the errno of the step that failed.
QString ListenFailureText(uint16_t port, int error);
// Writes `line` to standard error and shows ListenFailureText through the Prompt service.
void TellListenFailure(const QString& line, uint16_t port, int error);
