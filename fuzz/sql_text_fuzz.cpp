// Scans arbitrary bytes as statement text: placeholders and blanks outside quoted texts, quoted
// names and comments, the substitution of literals for the placeholders, the client statement rules
// of every dialect, and the leading numbers of a column text. Every input must be scanned, never
// crash or read out of bounds; a placeholder found must be a '?' of the text.

#include "core/storage/client_sql_rules.h"
#include "core/storage/statement_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  const std::vector<size_t> positions = storage_text::PlaceholderPositions(sql);
  for (size_t at : positions) {
    if (at >= sql.size() || sql[at] != '?') std::abort();
  }
  std::vector<std::string> literals(positions.size(), "'x'");
  std::string out;
  if (!storage_text::SubstitutePlaceholders(sql, literals, out)) std::abort();
  if (out.size() != sql.size() + 2 * positions.size()) std::abort();
  literals.push_back("1");
  std::string unchanged = "kept";
  if (storage_text::SubstitutePlaceholders(sql, literals, unchanged) || unchanged != "kept") std::abort();

  for (const clientsql::Rules rules :
       {clientsql::Rules::kSqlite, clientsql::Rules::kMySql, clientsql::Rules::kTSql, clientsql::Rules::kOracle}) {
    (void)clientsql::Refusal(sql, rules);
  }
  (void)storage_text::IsBlank(sql);
  (void)storage_text::LeadingInteger(sql.data(), sql.size());
  (void)storage_text::LeadingDouble(sql.data(), sql.size());
  return 0;
}
