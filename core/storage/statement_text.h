#pragma once
// Helpers on statement text shared by the engines: finding the placeholders and keywords outside
// quoted texts and comments, writing bound numbers as SQL numbers, and reading numbers back from
// the text of a column.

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

// The first word of the statement, lower-cased, after blanks, comments and opening parentheses.
std::string FirstKeyword(std::string_view sql);
// How comments are told: the standard way, or as the MySQL server reads them ("--" needs a blank
// after it; the text of "/*! */" and "/*M! */" is code).
enum class CommentRules { kStandard, kMySql };
// Whether `word` (lower case) stands as a whole word outside quoted texts and comments.
bool HasKeyword(std::string_view sql, std::string_view word, CommentRules rules = CommentRules::kStandard);
// Whether `word` (lower case) stands as a whole word outside quoted texts and comments, quoted
// names ("...", `...`) included: a table's name however the statement quotes it.
bool NamesWord(std::string_view sql, std::string_view word, CommentRules rules = CommentRules::kStandard);
// Whether a read takes locks that last while its rows are read ("for update", "for share",
// "lock in share mode").
bool IsLockingRead(std::string_view sql, CommentRules rules = CommentRules::kStandard);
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
