#pragma once
// The idle prepared statements of the SQLite engine's shared connection (CSqliteDb::DStatementCache).

#include "core/storage/sqlite_db.h"

#include <sqlite3.h>

#include <QString>

#include <iterator>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

struct CSqliteDb::DStatementCache {
  static constexpr size_t kCapacity = 32;
  struct Entry {
    QString sql;
    bool query;  // prepared by Query (the first statement of the text) or by Execute (the only one)
    sqlite3_stmt* stmt;
  };

  // An idle statement of the text, taken out of the cache; null when there is none.
  sqlite3_stmt* Take(const QString& sql, bool query) {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if (it->query == query && it->sql == sql) {
        sqlite3_stmt* stmt = it->stmt;
        idle.erase(it);
        return stmt;
      }
    }
    return nullptr;
  }

  // Resets the statement and keeps it as the most recently used, or finalizes it when the
  // connection has closed.
  void Return(QString sql, bool query, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    sqlite3_stmt* finalize = stmt;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (open) {
        idle.push_front(Entry{std::move(sql), query, stmt});
        finalize = nullptr;
        if (idle.size() > kCapacity) {
          finalize = idle.back().stmt;
          idle.pop_back();
        }
      }
    }
    sqlite3_finalize(finalize);
  }

  // The connection closes: the idle statements are finalized, those still in use when they return.
  void Close() {
    std::vector<Entry> entries;
    {
      std::lock_guard<std::mutex> guard(mutex);
      open = false;
      entries.assign(std::make_move_iterator(idle.begin()), std::make_move_iterator(idle.end()));
      idle.clear();
    }
    for (const Entry& entry : entries) sqlite3_finalize(entry.stmt);
  }

  std::mutex mutex;
  bool open = true;
  std::list<Entry> idle;  // most recently used first
};
