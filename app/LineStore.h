#pragma once
// The lines of one output list, kept without any window: a cap with trimming
// in batches, the marker row that stands for the trimmed lines, the colour
// rule and the choice of viewer for the full journal.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class LineStore {
public:
    LineStore(size_t maxLines, std::wstring marker) : max_(maxLines), marker_(std::move(marker)) {}

    // Lines removed at a time: max / 20, from 1 to 200.
    size_t Batch() const;
    // Appends; when more than max + batch lines are stored, the oldest batch
    // (and the old marker) go and a marker takes row 0. Answers how many
    // rows went from the front (0: no trim).
    size_t Append(std::wstring line);
    void Clear();

    size_t Size() const { return lines_.size(); }
    // The row's text, empty outside the store.
    const std::wstring& LineAt(size_t row) const;
    bool HasMarker() const { return marker_in_; }
    size_t MaxLines() const { return max_; }

    enum class Colour { Normal, Grey, Red };
    // Grey for the marker row, red for a line holding "[NG]" or "[ERROR]".
    Colour ColourOf(size_t row) const;
    // The rows' texts joined by "\r\n"; every row when `rows` is empty.
    std::wstring CopyText(const std::vector<size_t>& rows) const;

private:
    size_t max_;
    std::wstring marker_;
    std::deque<std::wstring> lines_;
    bool marker_in_ = false;
};

// Where a view that does not follow the end puts its top row after a trim.
long TopRowAfterTrim(long top, size_t removed, bool markerIn);

// Opening the full journal: files above this size open their folder.
inline constexpr unsigned long long kFullLogViewerLimit = 104857600;
struct FullLogViewer {
    std::string target;  // what xdg-open receives: the file or its folder
    const char* viewer;  // "notepad" (the file) or "explorer" (the folder)
};
FullLogViewer ChooseFullLogViewer(const std::string& journalPath, unsigned long long size);
// Starts a program with its arguments; the process id, 0 on failure.
using SpawnFn =
    std::function<int(const std::string& program, const std::vector<std::string>& args)>;
// Opens the journal for the operator: looks it up, starts the viewer through
// `spawn`, writes the DBG record and reports a failure with a message box.
void OpenFullLog(const std::wstring& journalPath, const SpawnFn& spawn);
