#pragma once
// Keeping a channel's log folder small: past log files older than the keep
// days are deleted, old archives too, and past days' log files can be packed
// into one ZIP archive each. Only ".txt" files are ever deleted or zipped.
// A file belongs to a log when its title (name without extension) starts
// with the prefix ("app-"); the rest of the title (a date "YYYYMMDD", maybe
// with "-N" of a roll-over) is compared with the cut-off as plain text.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <cstdint>
#include <string>

namespace tracer {

// "YYYYMMDD" of the local date of `epochSeconds`.
std::string LocalDateText(int64_t epochSeconds);
// "YYYYMMDD" of now - keepDays days; "00000000" when the date conversion fails.
std::string CutoffDateText(int64_t nowSeconds, int keepDays);

// Deletes "<folder>/*.txt" (".zip") files of the prefix whose rest compares
// less than `cutoff`. Returns how many were deleted; failures are ignored.
int DeleteLogsBefore(const std::wstring& folder, const std::wstring& prefix,
                     const std::string& cutoff);
int DeleteArchivesBefore(const std::wstring& folder, const std::wstring& prefix,
                         const std::string& cutoff);

// Packs every log file of the prefix whose rest compares less than `today`
// into "<folder>/<prefix><rest>.zip" (deflate, the bare file name as entry)
// and deletes the log file once its archive is closed without error. An
// existing archive is kept and gets the file as a further entry (under a
// free name). Returns how many files were archived.
int ZipLogsBefore(const std::wstring& folder, const std::wstring& prefix, const std::string& today);

}  // namespace tracer
