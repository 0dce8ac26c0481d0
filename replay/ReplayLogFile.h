#pragma once
// Reading a session log back into records: a .kvlog trace file (UTF-16LE
// with a byte-order mark, every record behind the tracing library's line
// header "[YYYY/MM/DD](hh:mm:ss:mmm)(thread)(SysN) ", records back to back
// without line ends) or an .rlog journal (UTF-8 with a byte-order mark, one
// record a line). Both give the same list of UTF-8 records.
//
// The file is untrusted: any bytes give some list of records and never read
// outside the text.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Files above this size are refused rather than streamed.
inline constexpr uint64_t kMaxLogFileBytes = 64ull * 1024 * 1024;

// The file's text as UTF-8: FF FE starts UTF-16LE (an odd last byte is
// dropped, unpaired surrogates become U+FFFD), EF BB BF starts UTF-8, and
// anything else is read as UTF-8 as it stands.
std::string DecodeLogBytes(std::string_view bytes);

// Position of the last character of the record that starts at `s` (one of
// "[SES|", "[OP |", "[DBG|"). A parameter object is followed brace by brace
// (strings and their escapes understood), so "]" and "|" inside it do not
// end the record; a cut object runs up to just before the next record start.
// A session header ends at the last "]" before the next record start, the
// line end or the next tracer line header, so a document name or path that
// holds "]" stays whole.
size_t FindRecordEnd(std::string_view text, size_t s);

// Cuts the text into records; everything between them is dropped.
std::vector<std::string> SplitLogRecords(std::string_view text);

// Reads, decodes and splits a log file. False with an error code (errno) when
// the file cannot be opened (EINVAL: it is no regular file); true with no
// records for an empty file or one above kMaxLogFileBytes.
bool ReadLogRecords(const std::wstring& path, std::vector<std::string>& records, int& errorCode);

// A session header's fields: "doc" runs to "|docPath=", "docPath" to the
// end of the record (less its closing "]").
std::string SessionHeaderDoc(std::string_view record);
std::string SessionHeaderDocPath(std::string_view record);
