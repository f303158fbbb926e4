#pragma once
// The memory a client's read-only query may take inside SQLite. SQLite's length limit bounds one
// value, not a row of many values or a function's many arguments, each of which may be that long
// at once: SQLite's allocations made while a client query prepares or steps count against the
// query's own budget, and one past it fails (the query fails as out of memory). Allocations of
// the program's own statements, on other threads or outside such a scope, are not counted.

#include <cstdint>

namespace sqlite_budget {

// The budget of one client query: the reply bound of the client server (64 MiB, what one reply
// may hold) and one value at the length limit (kReadOnlyMaxValueBytes, 32 MiB) on top, as SQLite
// copies a value it made once (a constant expression) into the row.
inline constexpr int64_t kClientQueryBytes = 96 * 1024 * 1024;

struct Budget {
  int64_t used = 0;
  int64_t limit = kClientQueryBytes;
};

// Whether SQLite allocates through the counting allocator (installed before SQLite starts; false
// when something started SQLite first, and then nothing is counted).
bool Installed();

// While it lives, SQLite's allocations on this thread count against `budget` (null: none).
class Scope {
 public:
  explicit Scope(Budget* budget);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Budget* m_previous;
};

}  // namespace sqlite_budget
