/*
 * Builds the about dialog from text arrays compiled into the program. AboutText turns an id into
 * wide text, and the constructor and the notices button draw their long texts from it. The version
 * line combines a fixed version literal with the build date, which is rearranged from the
 * compiler's date form. The constructor lays out a left column of program details beside a
 * notebook of document pages, then fits the window once everything has been added.
 */
#include "app/AboutDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>

#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

#ifndef ORVO_BUILD_DATE
// A build may define this itself, but the value must keep the "Oct  6 2026" layout of __DATE__,
// because BuildDateFromCompilerDate reads it by fixed positions.
#define ORVO_BUILD_DATE __DATE__
#endif

// ORVO_DECLARE_TEXT(500) declares kAboutText500 and kAboutText500Size. The definitions need
// external linkage, which a plain const at namespace scope lacks. An id must be listed both here
// and in AboutText: a case without a declaration does not compile, and a declaration without a
// case yields empty text.
#define ORVO_DECLARE_TEXT(id)                    \
    extern const unsigned char kAboutText##id[]; \
    extern const std::size_t kAboutText##id##Size;
ORVO_DECLARE_TEXT(500)
ORVO_DECLARE_TEXT(501)
ORVO_DECLARE_TEXT(502)
ORVO_DECLARE_TEXT(503)
ORVO_DECLARE_TEXT(504)
ORVO_DECLARE_TEXT(505)
ORVO_DECLARE_TEXT(506)
ORVO_DECLARE_TEXT(507)

namespace {
constexpr const wchar_t* kBuiltInVersion = L"Beta 1.0.13";
}  // namespace

// The macro expands to one case per id, pairing each array with its own size, so the bytes need no
// terminating NUL. An unknown id returns before the string is built, so the null pointer is never
// read.
std::wstring AboutText(int id) {
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    switch (id) {
#define ORVO_TEXT_CASE(n)           \
    case n:                         \
        bytes = kAboutText##n;      \
        size = kAboutText##n##Size; \
        break;
        ORVO_TEXT_CASE(500)
        ORVO_TEXT_CASE(501)
        ORVO_TEXT_CASE(502)
        ORVO_TEXT_CASE(503)
        ORVO_TEXT_CASE(504)
        ORVO_TEXT_CASE(505)
        ORVO_TEXT_CASE(506)
        ORVO_TEXT_CASE(507)
#undef ORVO_TEXT_CASE
        default:
            return {};
    }
    std::string text(reinterpret_cast<const char*>(bytes), size);
    // Searching backwards from index 0 can match only at the very start, so this drops a leading
    // UTF-8 byte order mark and leaves the same bytes elsewhere alone.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return plat::Utf8ToWide(text);
}

// Reads fixed columns: month at 0, day from 4, year from 7. "Oct  6 2026" gives 10, then " 6 2026"
// parsed as 6, then "2026", so the result is "2026-10-06". This relies on the parser skipping the
// leading blank and stopping after the first number. The size checks keep substr from throwing on
// short text; a missing part becomes 0, and an empty date gives "0000-00-00".
std::wstring BuildDateFromCompilerDate(const std::string& date) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = 0;
    for (int i = 0; i < 12 && date.size() >= 3; ++i)
        if (date.compare(0, 3, kMonths[i]) == 0) month = i + 1;
    const int day = date.size() > 4
                        ? plat::ClampToInt32(plat::ParseInt64(std::string_view(date).substr(4)))
                        : 0;
    const int year = date.size() > 7
                         ? plat::ClampToInt32(plat::ParseInt64(std::string_view(date).substr(7)))
                         : 0;
    return plat::CFormatW(L"%04d-%02d-%02d", year, month, day);
}

std::wstring BuildDateText() {
    return BuildDateFromCompilerDate(ORVO_BUILD_DATE);
}

std::wstring GetVersionText() {
    // The program carries no version resource here: the built-in version.
    return plat::CFormatW(L"Orvo Zezidi %ls\r\nBuild %ls", kBuiltInVersion,
                          BuildDateText().c_str());
}

namespace {

wxTextCtrl* ReadOnlyText(wxWindow* parent, int id, const std::wstring& text, const wxSize& size) {
    auto* edit = new wxTextCtrl(parent, id, wxString(text), wxDefaultPosition, size,
                                wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL | wxBORDER_SUNKEN);
    // Clicking in must not select the whole text: caret at the start.
    edit->Bind(wxEVT_SET_FOCUS, [edit](wxFocusEvent& e) {
        // Skip lets the control's own focus handling run. The caret is reset through CallAfter
        // because a selection made during that handling would otherwise come later and win.
        e.Skip();
        edit->CallAfter([edit] {
            edit->SetSelection(0, 0);
            edit->SetInsertionPoint(0);
            edit->ShowPosition(0);
        });
    });
    edit->SetInsertionPoint(0);
    return edit;
}

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, 100, wxString(L"關於 Orvo Zezidi"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    // Sizes are given in dialog units, which scale with the dialog's font, so the boxes keep their
    // proportions under other fonts.
    auto du = [this](int x, int y) { return ConvertDialogToPixels(wxSize(x, y)); };
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(new wxStaticBitmap(this, wxID_ANY,
                                 wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)),
              0, wxRIGHT, 8);
    head->Add(new wxStaticText(this, 1701, wxString(GetVersionText()), wxDefaultPosition,
                               wxDefaultSize, wxST_NO_AUTORESIZE),
              1);
    left->Add(head, 0, wxALL | wxEXPAND, 6);
    left->Add(new wxStaticText(this, 1702, wxString(LoadResString(42107))), 0, wxALL | wxEXPAND, 6);
    auto* req = new wxStaticBoxSizer(wxVERTICAL, this, wxString(L"軟硬體需求"));
    // The text control is a child of the static box, not of the dialog, as wxWidgets advises for
    // controls inside a wxStaticBoxSizer. Both boxes have proportion 1 and share any extra height.
    req->Add(ReadOnlyText(req->GetStaticBox(), 1703, AboutText(500), du(191, 78)), 1,
             wxEXPAND | wxALL, 4);
    left->Add(req, 1, wxEXPAND | wxALL, 4);
    auto* feat = new wxStaticBoxSizer(wxVERTICAL, this, wxString(L"系統功能簡介"));
    feat->Add(ReadOnlyText(feat->GetStaticBox(), 1704, AboutText(501), du(191, 90)), 1,
              wxEXPAND | wxALL, 4);
    left->Add(feat, 1, wxEXPAND | wxALL, 4);
    left->Add(new wxButton(this, 1705, wxString(L"第三方授權...")), 0, wxALL, 4);

    tabs_ = new wxNotebook(this, 1700, wxDefaultPosition, du(296, 272), wxNB_BOTTOM);
    // Pairs a tab's title string with its text id. Text 506 is left out because the notices button
    // shows it.
    const struct {
        uint32_t title;
        int text;
    } pages[] = {{42103, 502}, {42104, 503}, {42105, 504}, {42106, 505}, {42108, 507}};
    for (const auto& page : pages) {
        auto* panel = new wxPanel(tabs_);
        auto* s = new wxBoxSizer(wxVERTICAL);
        s->Add(ReadOnlyText(panel, 1706, AboutText(page.text), wxDefaultSize), 1, wxEXPAND | wxALL,
               2);
        panel->SetSizer(s);
        tabs_->AddPage(panel, wxString(LoadResString(page.title)));
    }
    tabs_->SetSelection(0);

    auto* body = new wxBoxSizer(wxHORIZONTAL);
    // Proportion 0 keeps the left column at its own width, so widening the dialog enlarges the
    // notebook.
    body->Add(left, 0, wxEXPAND);
    body->Add(tabs_, 1, wxEXPAND | wxALL, 4);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(body, 1, wxEXPAND);
    auto* ok = new wxButton(this, wxID_OK, wxString(L"確定"));
    ok->SetDefault();
    top->Add(ok, 0, wxALIGN_RIGHT | wxALL, 6);
    // Must come after the last control is added: it computes the fitting size from the whole sizer
    // tree and also makes that the minimum size.
    SetSizerAndFit(top);
    // Button events travel up to the parent, so the dialog can catch this one by id 1705 without
    // keeping a pointer to the button.
    Bind(wxEVT_BUTTON, &CAboutDlg::OnThirdPartyNotices, this, 1705);
}

void CAboutDlg::OnThirdPartyNotices(wxCommandEvent&) {
    plat::MessageBox(AboutText(506), plat::MB_OK | plat::MB_ICONINFORMATION);
}
