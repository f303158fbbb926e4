// The library's four exported functions and its application object. No exception leaves them; a
// call from a worker thread (from inside a listener's OnReceive) is refused, since the worker would
// otherwise wait for itself.

#include "linkhub/include/linkhub.h"
#include "linkhub/src/comm_server.h"
#include "linkhub/src/server_registry.h"

namespace {

// The library's application object: created when the library is loaded; when it is unloaded (or
// the program ends) it removes every listener, which ends every thread of the library.
class CLinkhubApp {
 public:
  ~CLinkhubApp() { LHRemoveAllListener(); }
  linkhub::ServerRegistry& Registry() { return registry_; }

 private:
  linkhub::ServerRegistry registry_;
};

CLinkhubApp theApp;

}  // namespace

extern "C" {

LINKHUB_API int LHAddListener(CListener* listener) {
  if (CCommServer::IsWorkerThread()) return 0;
  try {
    return theApp.Registry().AddListener(listener);
  } catch (...) {
    return 0;
  }
}

LINKHUB_API int LHGetListenerCount(void) {
  if (CCommServer::IsWorkerThread()) return 0;
  try {
    return theApp.Registry().GetServerCount();
  } catch (...) {
    return 0;
  }
}

LINKHUB_API void LHRemoveAllListener(void) {
  if (CCommServer::IsWorkerThread()) return;
  try {
    theApp.Registry().RemoveAll();
  } catch (...) {
  }
}

LINKHUB_API void LHRemoveListener(CListener* listener) {
  if (CCommServer::IsWorkerThread()) return;
  try {
    theApp.Registry().RemoveListener(listener);
  } catch (...) {
  }
}

}  // extern "C"
