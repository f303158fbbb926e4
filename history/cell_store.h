#pragma once
// A compact table of cell texts for the history pane's result list, which may hold millions of
// rows. Each cell is one 64-bit word: a number or a stored time is packed into the word itself
// when its text comes back exactly the same from the packed form ("21.5", "-3", "2024-05-01
// 10:00:07"); any other text is kept once in a pool of distinct texts (names, units, fill texts)
// and the word holds its index. Rows are kept in chunks of about 64 K words, so a table of many
// rows never holds twice its size while it grows.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class CCellStore {
 public:
  // Empties the table and gives it `columns` cells a row.
  void Reset(int columns);
  // Appends a row; missing cells are empty, cells beyond the column count are dropped.
  void Append(const QStringList& row);
  void Clear() { Reset(m_columns); }

  int Rows() const { return m_rows; }
  int Columns() const { return m_columns; }
  // Distinct texts kept in the pool, the empty one included.
  int PoolSize() const { return static_cast<int>(m_pool.size()); }
  QString Text(int row, int column) const;

  // The word of a text and the text of a word, without the pool (texts that pack only).
  static bool Pack(const QString& text, uint64_t& word);
  static QString Unpack(uint64_t word);

 private:
  uint64_t Encode(const QString& text);

  int m_columns = 0;
  int m_rows = 0;
  int m_rowsPerChunk = 1;
  // Shared between copies: a copy reads only the rows it was made with, and Append writes only
  // beyond them, so a copy is a snapshot another thread may read while this table grows.
  std::vector<std::shared_ptr<uint64_t[]>> m_chunks;
  QStringList m_pool;  // index 0 is the empty text
  QHash<QString, uint32_t> m_index;
};
