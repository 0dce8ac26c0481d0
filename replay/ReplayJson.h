#pragma once
// The plain-text scanners that read a replayed step's parameter object (the
// JSON after "|p=" of an OP record) without building a tree, and the JSON
// string writer of the run report.
//
// The parameter object comes from a log file, so every scanner takes
// untrusted bytes: a needle is found by its first occurrence anywhere in the
// text, and a string value is decoded with every JSON escape (a value that
// the writer escaped, such as a Windows path with doubled backslashes, comes
// back as the text that was logged). An escape pair never ends a value, so a
// value ending in an escaped backslash does not run on into the next member.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The string scanner itself (JsonStringEnd, JsonDecodeString,
// JsonReadStringFrom) is the log's, shared with other readers.
#include "log/JsonText.h"

// "key": then spaces and tabs, then a decimal number (leading part only);
// `def` when the needle is missing or nothing converts.
double JsonGetNumber(std::string_view json, std::string_view key, double def);
// "key": then an integer (leading part only); `def` likewise.
int32_t JsonGetInt(std::string_view json, std::string_view key, int32_t def = 1);
// The decoded value of "key":"…"; empty when absent.
std::string JsonGetString(std::string_view json, std::string_view key);
// The integers of "ids":[…]; empty when absent.
std::vector<int32_t> JsonGetIntList(std::string_view json);
// The three numbers of "key":[x,y,z] (blanks allowed); false, `out` untouched,
// when the key is absent or the array does not start with three finite numbers.
bool JsonGetNumberTriple(std::string_view json, std::string_view key, double out[3]);

// The decoded value after the first "key" in double quotes, the first colon
// after it and the first double quote after that (blanks allowed between);
// empty when any of the three is missing.
std::string ExtractJsonStringValue(std::string_view json, std::string_view key);
// The decoded value of "path":"…" written without blanks; empty when absent.
std::string ReadPathField(std::string_view json);
// Replaces the value of the "path" member (found as ExtractJsonStringValue
// finds it) by `newPath` (UTF-8, escaped here); the json unchanged when there
// is no such member.
std::string ReplacePathValue(std::string_view json, std::string_view newPath);

// A JSON string literal of the UTF-8 text, escaped by JsonEscapeText.
std::string JsonQuote(std::string_view text);
std::string JsonQuoteWide(const std::wstring& text);
