#pragma once
// The baseline side of the SQLite import benchmarks: a site's rows through sqlite3 directly, one
// prepared statement, one transaction, on its own connection to the site's database file.

#include <sqlite3.h>

#include <string>

namespace benchraw {

// `Site` gives DataFile(), AreaId(), DeviceId(), Limits() (eight numbers) and Rows() (each with
// channel, time, temp and humi).
template <typename Site>
void InsertRowsSqlite(Site& site) {
  sqlite3* db = nullptr;
  sqlite3_open(site.DataFile().toUtf8().constData(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "insert into history values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
  const std::string device = site.DeviceId();
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  for (const auto& row : site.Rows()) {
    sqlite3_bind_int(stmt, 1, site.AreaId());
    sqlite3_bind_text(stmt, 2, device.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 3, row.channel);
    sqlite3_bind_text(stmt, 4, row.time.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(stmt, 5, row.temp);
    sqlite3_bind_double(stmt, 6, row.humi);
    for (int c = 0; c < 8; ++c) sqlite3_bind_double(stmt, 7 + c, site.Limits()[c]);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace benchraw
