/*
 * Makes SQLite allocate through malloc wrappers that charge each block's rounded size, without its
 * header, to the budget set on the current thread. Scope sets that budget and puts the previous
 * one back, so scopes can nest. CSqliteDb opens one around the prepare and each step of a client
 * query; a refused allocation returns null, which SQLite reports as out of memory.
 */
#include "core/storage/sqlite_budget.h"

#include <sqlite3.h>

#include <cstdlib>

namespace sqlite_budget {
namespace {

thread_local Budget* t_budget = nullptr;

// SQLite's allocator with the size in an 8-byte header (as SQLite's own), counting on the thread
// whose budget is set.
constexpr int64_t kHeader = 8;

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
int64_t Rounded(int n) { return (static_cast<int64_t>(n) + 7) & ~int64_t(7); }

void* Malloc(int n) {
  const int64_t size = Rounded(n);
  Budget* budget = t_budget;
  if (budget && budget->used + size > budget->limit) return nullptr;
  auto* block = static_cast<int64_t*>(std::malloc(static_cast<size_t>(size + kHeader)));
  if (!block) return nullptr;
  block[0] = size;
  if (budget) budget->used += size;
  return block + 1;
}

int Size(void* p) { return p ? static_cast<int>(static_cast<int64_t*>(p)[-1]) : 0; }

void Free(void* p) {
  if (!p) return;
  if (Budget* budget = t_budget) budget->used -= Size(p);
  std::free(static_cast<int64_t*>(p) - 1);
}

// Only growth is checked against the limit. On failure the old block and its charge stay as they
// were, as SQLite still owns it.
void* Realloc(void* p, int n) {
  if (!p) return Malloc(n);
  const int64_t size = Rounded(n);
  const int64_t old = Size(p);
  Budget* budget = t_budget;
  if (budget && size > old && budget->used + size - old > budget->limit) return nullptr;
  auto* block = static_cast<int64_t*>(std::realloc(static_cast<int64_t*>(p) - 1, static_cast<size_t>(size + kHeader)));
  if (!block) return nullptr;
  block[0] = size;
  if (budget) budget->used += size - old;
  return block + 1;
}

int Roundup(int n) { return static_cast<int>(Rounded(n)); }
int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

bool Install() {
  static const sqlite3_mem_methods methods = {Malloc, Free, Realloc, Size, Roundup, Init, Shutdown, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

// Before main: nothing has started SQLite yet.
const bool g_installed = Install();

}  // namespace

bool Installed() { return g_installed; }

Scope::Scope(Budget* budget) : m_previous(t_budget) { t_budget = budget; }

Scope::~Scope() { t_budget = m_previous; }

}  // namespace sqlite_budget
