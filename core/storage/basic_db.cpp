#include "core/storage/basic_db.h"

// Every engine frees a cursor's resources in the cursor's destructor, so a cursor is closed the
// same way whichever engine made it.
void SafeCloseQuery(CDbCursor*& cursor) {
  delete cursor;
  cursor = nullptr;
}
