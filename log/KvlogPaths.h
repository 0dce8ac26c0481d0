#pragma once
// Helpers of the trace-log paths, shared by KvlogPaths.cpp and the log
// service. Private to the log library.
#include <string>

namespace kvlog {

bool Exists(const std::wstring& path);
// `path` without a final ".kvlog" (compared without case).
std::wstring StripKvlog(const std::wstring& path);
// LOG_PATH of the program's section in the tracing configuration, when it is
// an absolute path of this system; else empty.
std::wstring ConfiguredLogPath();

}  // namespace kvlog
