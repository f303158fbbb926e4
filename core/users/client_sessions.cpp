/*
 * Holds the one installed sessions object and forwards disconnect requests to it, loading the
 * pointer once so test and call see the same object.
 */
#include "core/users/client_sessions.h"

#include <atomic>

namespace {
std::atomic<IClientSessions*> g_sessions{nullptr};
}  // namespace

namespace clientsessions {

void Install(IClientSessions* sessions) { g_sessions.store(sessions); }

void CloseAll() {
  if (IClientSessions* sessions = g_sessions.load()) sessions->CloseAllClients();
}

void CloseUser(int userId) {
  if (IClientSessions* sessions = g_sessions.load()) sessions->CloseUserClients(userId);
}

}  // namespace clientsessions
