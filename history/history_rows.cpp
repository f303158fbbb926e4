/*
 * Opens a history select by one of two routes and hides which one was taken. When one name is
 * given for area, device and channel, a lookup fetches the keys and the values that stay constant
 * over the rows, and the data table is read by those keys; otherwise, or when several channels
 * match, the joined select runs. The getters take the joined select's column numbers and pick the
 * cursor or the stored values. Open comes first, then Next before each row is read.
 */
#include "history/history_rows.h"

namespace {

constexpr int kLookupNames = 3;   // the names' first column in the key lookup
constexpr int kLookupConfig = 6;  // the channel columns' first column in the key lookup

}  // namespace

bool CHistoryRows::Open(HistorySelect select, HistoryTable table, const QString& area, const QString& device,
                        const QString& channel, int64_t start, int64_t end) {
  Close();
  const bool oracle = m_db->NeedsSequences();
  if (NamesOneChannel(area, device, channel)) {
    const DbStatement lookup = BuildChannelKeyLookup(select, area, device, channel);
    CDbCursor* keys = nullptr;
    if (!m_db->QueryPrepared(lookup.sql, keys, lookup.params)) return false;
    // No channel of these names counts as a successful select without rows; Open answers false
    // here only when the cursor failed.
    if (!m_db->Next(keys)) {
      const bool failed = m_db->QueryFailed(keys);
      SafeCloseQuery(keys);
      if (failed) return false;
      m_byKeys = true;
      m_empty = true;
      return true;
    }
    const int configColumns = static_cast<int>(SelectColumns(select).config.size());
    const int areaId = m_db->GetInt(keys, 0);
    const QString deviceId = m_db->GetString(keys, 1);
    const int channelId = m_db->GetInt(keys, 2);
    // For readings 3 names and 8 settings are kept, 11 values; alarms have no settings and keep 3.
    m_fixed.reserve(static_cast<size_t>(kLookupConfig - kLookupNames + configColumns));
    for (int c = kLookupNames; c < kLookupConfig + configColumns; ++c) {
      m_fixed.push_back({m_db->GetString(keys, c), m_db->GetInt(keys, c), m_db->GetDouble(keys, c)});
    }
    // The rows' first step comes while the lookup is still open: on engines that read in
    // transactions (SQLite) both then read in one, taken once.
    m_dataColumns = static_cast<int>(SelectColumns(select).data.size());
    const DbStatement rows = BuildChannelRowsSelect(select, table, areaId, deviceId, channelId, start, end, oracle);
    if (!m_db->QueryPrepared(rows.sql, m_cursor, rows.params)) {
      SafeCloseQuery(keys);
      Close();
      return false;
    }
    m_byKeys = true;
    // This step is taken early, so its answer is kept for the first call of Next, which would
    // otherwise skip a row.
    m_firstRow = m_db->Next(m_cursor);
    m_firstPending = true;
    const bool several = m_db->Next(keys);
    SafeCloseQuery(keys);
    if (!several) return true;
    Close();  // several channels answer to the names: the joined select orders them
  }
  const DbStatement joined = BuildSelect(select, table, area, device, channel, start, end, oracle);
  return m_db->Query(joined.sql, m_cursor, joined.params);
}

bool CHistoryRows::Next() {
  if (m_empty || !m_cursor) return false;
  if (m_firstPending) {
    m_firstPending = false;
    return m_firstRow;
  }
  return m_db->Next(m_cursor);
}

bool CHistoryRows::Failed() { return m_cursor && m_db->QueryFailed(m_cursor); }

// Fixed values are coded as -1 - index so that index 0 stays apart from cursor column 0. For
// readings by keys, with 3 data columns: column 1 gives -2, m_fixed[1], the device name; column 4
// gives 1, temp_value; column 7 gives -5, m_fixed[4], humi_color.
int CHistoryRows::Source(int column) const {
  if (!m_byKeys) return column;
  if (column < kLookupNames) return -1 - column;
  if (column < kLookupNames + m_dataColumns) return column - kLookupNames;
  return -1 - (column - m_dataColumns);
}

QString CHistoryRows::GetString(int column) {
  const int source = Source(column);
  if (source >= 0) return m_db->GetString(m_cursor, source);
  const size_t fixed = static_cast<size_t>(-1 - source);
  return fixed < m_fixed.size() ? m_fixed[fixed].text : QString();
}

int CHistoryRows::GetInt(int column) {
  const int source = Source(column);
  if (source >= 0) return m_db->GetInt(m_cursor, source);
  const size_t fixed = static_cast<size_t>(-1 - source);
  return fixed < m_fixed.size() ? m_fixed[fixed].integer : 0;
}

double CHistoryRows::GetDouble(int column) {
  const int source = Source(column);
  if (source >= 0) return m_db->GetDouble(m_cursor, source);
  const size_t fixed = static_cast<size_t>(-1 - source);
  return fixed < m_fixed.size() ? m_fixed[fixed].real : 0.0;
}

void CHistoryRows::Close() {
  SafeCloseQuery(m_cursor);
  m_byKeys = false;
  m_empty = false;
  m_firstPending = false;
  m_firstRow = false;
  m_dataColumns = 0;
  m_fixed.clear();
}
