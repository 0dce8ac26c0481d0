/*
 * Splits a text at its line feeds, cuts each piece by measured character widths into one shared
 * output string, and separately shortens long texts by dropping their middle.
 */
#include "app/NoticeLines.h"

namespace noticelayout {

namespace {

bool IsNoticeBreakAfter(wchar_t c) {
    return c == L' ' || c == L'/' || c == L'\u3000';
}

// One line of the text (no line feed in it), broken.
void BreakNoticeLine(std::wstring_view line, int width,
                     const std::function<int(wchar_t)>& charWidth, std::wstring& out) {
    while (!line.empty()) {
        int used = 0;
        size_t fit = 0;
        while (fit < line.size()) {
            const int w = charWidth(line[fit]);
            // The first character is taken even when wider than the width; otherwise nothing would
            // be cut off and the outer loop would never end.
            if (fit > 0 && used + w > width) break;
            used += w;
            ++fit;
        }
        size_t cut = fit;
        if (fit < line.size()) {
            // With 10 characters fitting, indexes 9 down to 5 are tried, so a break near the start
            // cannot leave a very short line.
            for (size_t i = fit; i > fit / 2; --i)
                if (IsNoticeBreakAfter(line[i - 1])) {
                    cut = i;
                    break;
                }
        }
        out.append(line.substr(0, cut));
        line.remove_prefix(cut);
        if (!line.empty()) out += L'\n';
    }
}

}  // namespace

std::wstring BrokenToWidth(const std::wstring& text, int width,
                           const std::function<int(wchar_t)>& charWidth) {
    std::wstring out;
    std::wstring_view rest = text;
    for (;;) {
        const size_t end = rest.find(L'\n');
        BreakNoticeLine(rest.substr(0, end), width, charWidth, out);
        if (end == std::wstring_view::npos) break;
        out += L'\n';
        rest.remove_prefix(end + 1);
    }
    return out;
}

std::wstring ShortenedMiddle(const std::wstring& text, size_t most) {
    if (text.size() <= most || most < 2) return text;
    const size_t head = (most - 1) / 3;
    // For a limit of 10, head is 3 and tail 6; the ellipsis makes 10.
    const size_t tail = most - 1 - head;
    return text.substr(0, head) + L"\u2026" + text.substr(text.size() - tail);
}

}  // namespace noticelayout
