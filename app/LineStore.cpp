/*
 * Holds a capped list of output lines and opens the full journal in a viewer. Append trims the
 * front and sets marker_in_, which says that row 0 is the marker; ColourOf and the next trim
 * depend on it. A view passes Append's count to TopRowAfterTrim to keep its place.
 */
#include "app/LineStore.h"

#include <algorithm>
#include <filesystem>

#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

size_t LineStore::Batch() const {
    return std::clamp<size_t>(max_ / 20, 1, 200);
}

size_t LineStore::Append(std::wstring line) {
    lines_.push_back(std::move(line));
    const size_t batch = Batch();
    if (lines_.size() <= max_ + batch) return 0;
    // The old marker goes as an extra row, so each trim drops a full batch of real lines. With
    // max_ 100 the batch is 5: the 106th row triggers a trim of 5 the first time, of 6 later.
    const size_t n = std::min(lines_.size(), batch + (marker_in_ ? 1 : 0));
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(n));
    lines_.push_front(marker_);
    marker_in_ = true;
    return n;
}

void LineStore::Clear() {
    lines_.clear();
    marker_in_ = false;
}

const std::wstring& LineStore::LineAt(size_t row) const {
    // Static, so the returned reference outlives the call.
    static const std::wstring empty;
    return row < lines_.size() ? lines_[row] : empty;
}

LineStore::Colour LineStore::ColourOf(size_t row) const {
    if (row == 0 && marker_in_) return Colour::Grey;
    const std::wstring& line = LineAt(row);
    if (line.find(L"[NG]") != std::wstring::npos || line.find(L"[ERROR]") != std::wstring::npos)
        return Colour::Red;
    return Colour::Normal;
}

std::wstring LineStore::CopyText(const std::vector<size_t>& rows) const {
    std::wstring text;
    const size_t count = rows.empty() ? lines_.size() : rows.size();
    for (size_t i = 0; i < count; ++i) {
        if (i) text += L"\r\n";
        text += LineAt(rows.empty() ? i : rows[i]);
    }
    return text;
}

long TopRowAfterTrim(long top, size_t removed, bool markerIn) {
    // The count leaves out the new marker, hence the added 1: top 50 with 6 removed becomes 45. A
    // top row that was itself trimmed gives 0.
    const long next = top + (markerIn ? 1 : 0) - static_cast<long>(removed);
    return next < 0 ? 0 : next;
}

FullLogViewer ChooseFullLogViewer(const std::string& journalPath, unsigned long long size) {
    if (size > kFullLogViewerLimit) {
        const std::filesystem::path folder = std::filesystem::path(journalPath).parent_path();
        // A bare file name has no parent path, so the current folder stands in.
        return {folder.empty() ? std::string(".") : folder.string(), "explorer"};
    }
    return {journalPath, "notepad"};
}

void OpenFullLog(const std::wstring& journalPath, const SpawnFn& spawn) {
    std::error_code ec;
    const std::filesystem::path file = plat::ToPath(journalPath);
    // The error_code overload reports a missing file through ec instead of throwing.
    const unsigned long long size = journalPath.empty() ? 0 : std::filesystem::file_size(file, ec);
    if (journalPath.empty() || ec) {
        plat::MessageBox(LoadResString(44303), plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    const FullLogViewer viewer = ChooseFullLogViewer(file.string(), size);
    // An empty spawn counts as a failed start: pid 0 is logged, then the message box appears.
    const int pid = spawn ? spawn("xdg-open", {viewer.target}) : 0;
    const std::string params = "{\"sizeBytes\":" + std::to_string(size) + ",\"viewer\":\"" +
                               JsonEscapeText(viewer.viewer) + "\",\"rc\":" + std::to_string(pid) +
                               "}";
    OrvoLogService::Instance().Debug("Output", "OpenFullLog", journalPath.c_str(), params.c_str());
    if (pid <= 0)
        plat::MessageBox(plat::FormatWin(LoadResString(44305), journalPath.c_str()),
                         plat::MB_OK | plat::MB_ICONWARNING);
}
