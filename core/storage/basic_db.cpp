#include "core/storage/basic_db.h"

#include <atomic>

namespace {
std::atomic<int> g_readOnlyTimeLimitMs{kReadOnlyTimeLimitMs};
}  // namespace

void SetReadOnlyTimeLimit(int ms) { g_readOnlyTimeLimitMs.store(ms > 0 ? ms : kReadOnlyTimeLimitMs); }

int GetReadOnlyTimeLimit() { return g_readOnlyTimeLimitMs.load(); }

// Every engine frees a cursor's resources in the cursor's destructor, so a cursor is closed the
// same way whichever engine made it.
void SafeCloseQuery(CDbCursor*& cursor) {
  delete cursor;
  cursor = nullptr;
}
