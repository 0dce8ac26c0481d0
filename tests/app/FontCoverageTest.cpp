// Every character of the program's texts (the string table and the about
// box's texts, as compiled in) has a glyph in the fonts GTK draws the
// interface with: the fallback list fontconfig gives Pango for the default
// interface font. A character outside it shows as a missing-glyph box.
#include <fontconfig/fontconfig.h>

#include <gtest/gtest.h>
#include <wx/settings.h>

#include <cstdio>
#include <set>
#include <string>

#include "app/AboutDlg.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "support/wx/WxTestApp.h"

extern const unsigned char kOrvoStringTableTsv[];
extern const std::size_t kOrvoStringTableTsvSize;

namespace {

// The code points outside ASCII that the program may show.
std::set<char32_t> ShownCharacters() {
    std::wstring all = plat::Utf8ToWide(std::string_view(
        reinterpret_cast<const char*>(kOrvoStringTableTsv), kOrvoStringTableTsvSize));
    for (int id = 500; id <= 507; ++id) all += AboutText(id);
    std::set<char32_t> shown;
    for (const wchar_t c : all)
        if (c > 0x7F && c != 0xFEFF) shown.insert(static_cast<char32_t>(c));  // not the BOM
    return shown;
}

TEST(FontCoverageTest, EveryCharacterOfTheTextsHasAGlyph) {
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
    const std::set<char32_t> shown = ShownCharacters();
    ASSERT_GT(shown.size(), 500u) << "the texts were not found";
    ASSERT_TRUE(shown.count(0x2705)) << "the check mark of the texture dialog";

    // What Pango does for the interface font: the font's pattern, completed
    // by the configuration, and the sorted fallback list with its coverage.
    const wxString face = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFaceName();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face.utf8_str().data()));
    ASSERT_NE(pattern, nullptr);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcCharSet* coverage = nullptr;
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcTrue, &coverage, &result);
    ASSERT_NE(coverage, nullptr) << "no fonts for " << face;

    std::string missing;
    for (const char32_t c : shown)
        if (!FcCharSetHasChar(coverage, c)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " U+%04X", static_cast<unsigned>(c));
            missing += hex + (" " + plat::WideToUtf8(std::wstring(1, static_cast<wchar_t>(c))));
        }
    EXPECT_TRUE(missing.empty()) << "no glyph in the fonts of \"" << face << "\" for" << missing;

    FcCharSetDestroy(coverage);
    if (fonts) FcFontSetDestroy(fonts);
    FcPatternDestroy(pattern);
}

}  // namespace
