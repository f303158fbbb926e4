#pragma once
// Helpers on statement text shared by the engines: finding the placeholders outside quoted texts
// and comments, writing bound numbers as SQL numbers, and reading numbers back from the text of a
// column. (What a client's statement may hold is client_sql_rules.h.)

#include "core/storage/basic_db.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace storage_text {

// Positions of the '?' placeholders outside quoted texts, quoted names and comments.
std::vector<size_t> PlaceholderPositions(std::string_view sql);

// Replaces the placeholders in order by `literals`. False, and `out` untouched, when the count of
// placeholders differs from the count of literals.
bool SubstitutePlaceholders(std::string_view sql, const std::vector<std::string>& literals, std::string& out);

// Whether only blanks, comments and ';' are left.
bool IsBlank(std::string_view sql);

// False when a real parameter is not finite (such a value never reaches SQL).
bool ParamsValid(const DbParams& params);
// A number parameter as SQL number text (C locale); texts are the engine's business.
std::string NumberLiteral(const DbParam& param);

// The leading number of a column text, as the C library reads it (blanks first, then a sign and
// digits); 0 when there is none.
int64_t LeadingInteger(const char* text, size_t size);
double LeadingDouble(const char* text, size_t size);

}  // namespace storage_text
