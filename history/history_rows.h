#pragma once
// The rows of a history select as the history workers read them. A select of one channel (the
// area, the device and the channel all named) first looks up the channel's keys by the names and
// then reads the data table by its key alone: no join and no sort over the readings. The rows, their
// columns and their order are those of the joined select (history_sql.h); when the names match
// more than one channel the joined select runs instead, and so it does for every other select.

#include "core/storage/basic_db.h"
#include "history/history_sql.h"

#include <QString>

#include <cstdint>
#include <vector>

class CHistoryRows {
 public:
  explicit CHistoryRows(CBasicDb* db) : m_db(db) {}
  ~CHistoryRows() { Close(); }
  CHistoryRows(const CHistoryRows&) = delete;
  CHistoryRows& operator=(const CHistoryRows&) = delete;

  // Runs the select; false when a statement failed (the engine's error in GetLastError).
  bool Open(HistorySelect select, HistoryTable table, const QString& area, const QString& device,
            const QString& channel, int64_t start, int64_t end);
  // Steps to the next row; false after the last, and on a failure of the cursor.
  bool Next();
  // After Next answered false: true when the rows ended by a failure (a damaged page, a lost
  // connection), not at their end; the engine's text is in GetLastError.
  bool Failed();
  // Columns numbered as in the joined select.
  QString GetString(int column);
  int GetInt(int column);
  double GetDouble(int column);
  void Close();

  // Whether the last Open read by the channel's keys.
  bool ReadByKeys() const { return m_byKeys; }

 private:
  // A column of the key lookup, read once.
  struct Value {
    QString text;
    int integer = 0;
    double real = 0;
  };
  // Where a column of the joined select comes from: the data cursor (>= 0) or m_fixed (-1 - index).
  int Source(int column) const;

  CBasicDb* m_db;
  CDbCursor* m_cursor = nullptr;
  bool m_byKeys = false;
  bool m_empty = false;        // the names match no channel
  bool m_firstPending = false;  // the first step was taken by Open; m_firstRow is its answer
  bool m_firstRow = false;
  int m_dataColumns = 0;
  std::vector<Value> m_fixed;  // names, then the channel columns
};
