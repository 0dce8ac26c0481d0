#pragma once
// The small key scanners that read the hand-written JSON of recipes and .mfg
// files. They are not a JSON parser: a key is found by its first needle
// ("key": with no blank before the colon) anywhere in the given text, and a
// value that cannot be read leaves the caller's default.
#include <cstdint>
#include <string>
#include <string_view>

namespace jsonscan {

// Position right after the first "key": needle, or npos.
size_t FindValue(std::string_view text, std::string_view key);
// strtol from right after the needle (leading blanks skipped, a fraction is
// cut at the point); clamped to the 32-bit range.
int32_t ReadInt(std::string_view text, std::string_view key, int32_t def);
// strtod likewise, "C" locale.
double ReadDouble(std::string_view text, std::string_view key, double def);
// Only the character right after the needle counts: 't' true, 'f' false.
bool ReadBool(std::string_view text, std::string_view key, bool def);
// The needle must be followed directly by a quote; the value runs to the next
// quote, no escapes. No closing quote: the default.
std::string ReadText(std::string_view text, std::string_view key, const std::string& def);
// The text from the brace at `open` to its matching closing brace, both
// included; braces inside strings (escapes honoured) do not count. Empty when
// they never balance or a string is left open.
std::string_view MatchBraces(std::string_view text, size_t open);
// The object after the first "key": needle (spaces and tabs skipped), or empty.
std::string_view ExtractObject(std::string_view text, std::string_view key);

}  // namespace jsonscan
