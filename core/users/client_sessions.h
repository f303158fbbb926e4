#pragma once
// The client programs logged in to the client server, as the user side of the program sees them:
// when the rights of users change, every client is disconnected and must log in again under its
// new rights. The client server installs itself at start-up; until one is installed no client can
// be connected, so the request goes nowhere.

class IClientSessions {
 public:
  virtual ~IClientSessions() = default;
  // Disconnects every client program (the server's close-all request).
  virtual void CloseAllClients() = 0;
  // Disconnects the client programs logged in as this user (its account was deleted or its
  // password changed).
  virtual void CloseUserClients(int /*userId*/) {}
};

namespace clientsessions {

// The installed sessions (not owned); null removes them.
void Install(IClientSessions* sessions);
// Asks the installed sessions to disconnect every client; nothing when none is installed.
void CloseAll();
// Asks the installed sessions to disconnect the clients of one user.
void CloseUser(int userId);

}  // namespace clientsessions
