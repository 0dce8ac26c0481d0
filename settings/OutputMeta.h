#pragma once
// Small readers of an analysis folder's engraving_meta.json for the view's
// run commands: layer and pass counts, the clean layers and polish passes,
// single numbers and the analysis time. Keys are found by plain text search
// (the file is the toolkit's own output, not parsed as JSON).
//
// The clean and polish lists are scanned as a stream without any size
// limit: tilings reach thousands of clean regions, and an array cut off by
// a fixed buffer would silently drop the run's clean or polish passes. An
// array that the file ends inside of still fails.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

inline constexpr wchar_t kMetaFile[] = L"engraving_meta.json";
inline constexpr wchar_t kResumeFile[] = L"mfg_resume.json";
inline constexpr wchar_t kManifestFile[] = L"parts_manifest.json";
inline constexpr wchar_t kProgressFile[] = L"parts_progress.json";
// What the head readers look at of the meta file.
inline constexpr size_t kMetaHeadLimit = 262144;

// Gives the next bytes of a stream into `buffer` (at most `size`); 0 at the
// end.
using MetaChunkReader = std::function<size_t(char* buffer, size_t size)>;

// The stream readers below read into one buffer of `bufferBytes`: a meta
// file is read with a buffer sized to it (MetaReadBytes), so the many small
// files of the run commands cost no large allocation each; a larger file
// takes more reads of at most kMetaReadLimit bytes. The results never depend
// on the buffer's size.
inline constexpr size_t kMetaReadLimit = 65536;
inline constexpr size_t kMetaReadLeast = 4096;
// The buffer for a file of `fileSize` bytes (-1: unknown): its size and one
// byte, so its end is met in the same read, within [kMetaReadLeast,
// kMetaReadLimit].
size_t MetaReadBytes(int64_t fileSize);

// The largest integer after any quoted key "layer" (0 when none).
int32_t ScanMaxLayer(const MetaChunkReader& read, size_t bufferBytes = kMetaReadLimit);

// Result of ScanArrayValues.
enum : int { kArrayRead = 1, kArrayAbsent = 0, kArrayCannotOpen = -1, kArrayUnterminated = -2 };
// After the first quoted `arrayKey`, the first "[" and up to the first "]"
// (nested brackets are not considered): the integer after every quoted
// `valueKey`, in file order. kArrayAbsent when the key or a following "["
// is missing, kArrayUnterminated when the stream ends inside the array.
int ScanArrayValues(const MetaChunkReader& read, std::string_view arrayKey,
                    std::string_view valueKey, std::vector<int32_t>& values,
                    size_t bufferBytes = kMetaReadLimit);

// The head readers' parts, over the file's first kMetaHeadLimit bytes.
// The integer (strtol-like, clamped to 32 bits) after the ":" that follows
// the quoted key; false when the key or the ":" is missing.
bool HeadInt(std::string_view head, std::string_view key, int32_t& out);
// The same with a floating-point conversion ("C" locale).
bool HeadNumber(std::string_view head, std::string_view key, double& out);
// The decoded text after "generated_at": (UTF-8), empty when not a string,
// cut off by the end of the head, or holding a \u escape that gives no
// character.
std::string HeadGeneratedAt(std::string_view head);

// File readers; `folder` ends with a separator or is joined with one.
// -1 when the file cannot be opened, else ScanMaxLayer.
int32_t ScanMetaMaxLayer(const std::wstring& path);
// 0 usable (n layers >= 1 and passes >= 1), 1 no meta file, 2 unreadable
// or invalid. maxLayer is ScanMetaMaxLayer when positive, else 0.
int ReadMetaSummary(const std::wstring& folder, int32_t& nLayers, int32_t& passes,
                    int32_t& maxLayer);
// The distinct clean layers above 0, ascending; true also when the list is
// absent, false when the file cannot be opened or the array is not closed.
bool ReadMetaCleanLayers(const std::wstring& folder, std::vector<int32_t>& layers);
// The number of distinct polish passes >= 0; failure as above.
bool CountMetaPolishPasses(const std::wstring& folder, int32_t& count);
bool ReadMetaNumber(const std::wstring& folder, std::string_view key, double& out);
std::wstring ReadMetaGeneratedAt(const std::wstring& folder);

// folder + separator (unless it ends with one) + name.
std::wstring FolderFile(const std::wstring& folder, const wchar_t* name);
// The size of a regular file, -1 when it does not exist.
int64_t FileSizeOf(const std::wstring& path);

}  // namespace settings
