#pragma once
// Reads one field of a session-log record line ("[OP |…|cat=Model|act=Load|
// ok=1|msg=…|p={…}]"), as the replay and the tape reader do.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay/state is a core library: no wx headers"
#endif

#include <string>
#include <string_view>

// The value after the first "|" + key + "=", up to the next "|" or "]" (or
// the end of the line). The parameter object "p" runs to the end of the line
// less one closing "]", since it may hold "|" and "]" itself. Empty when the
// key is missing.
std::string ReplayRecordField(std::string_view line, std::string_view key);
