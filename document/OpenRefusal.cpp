#include "document/OpenRefusal.h"

#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"

namespace {

// Characters of a path a message shows: its start and its end around "…",
// so the box stays readable and the file's own name is always there.
constexpr size_t kShownPathChars = 160;

std::wstring ShownPath(const std::wstring& path) {
    if (path.size() <= kShownPathChars) return path;
    const size_t head = kShownPathChars / 3;
    const size_t tail = kShownPathChars - head;
    return path.substr(0, head) + L"\u2026" + path.substr(path.size() - tail);
}

}  // namespace

std::wstring FileProblemText(plat::FileProblem problem, const std::wstring& path) {
    uint32_t id = 0;
    switch (problem) {
        case plat::FileProblem::None:
            return {};
        case plat::FileProblem::Missing:
            id = 45830;
            break;
        case plat::FileProblem::NotAFile:
            id = 45831;
            break;
        case plat::FileProblem::NoAccess:
            id = 45832;
            break;
    }
    return plat::FormatWin(LoadResString(id), ShownPath(path).c_str());
}

std::wstring UnreadableFileText(const std::wstring& path) {
    return FileProblemText(plat::ReadableFileProblem(plat::ToPath(path)), path);
}
