// The string table, the cached lookup with its language library, and the
// UTF-8 conversions.
#include "log/ResString.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "platform/Paths.h"
#include "platform/Text.h"

extern const unsigned char kOrvoStringTableTsv[];
extern const std::size_t kOrvoStringTableTsvSize;

namespace resstring_test {

// The test language library: 41002 "Undo", 41003 present but empty, 41004
// "Imported: %s", 45292 non-ASCII, 49999 only there.
void* FakeLanguageModule() {
    static void* handle = ::dlopen(ORVO_FAKE_LANG_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

constexpr uint32_t kNowhere = 49998;  // in no table

TEST(StringTable, CompiledTableIsTheSourceFileAndParsesCleanly) {
    const std::string embedded(reinterpret_cast<const char*>(kOrvoStringTableTsv),
                               kOrvoStringTableTsvSize);
    std::ifstream in(testsupport::SourcePath("log/strings/StringTable.tsv"), std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    EXPECT_EQ(embedded, source.str()) << "the build did not pick up the edited table";

    std::vector<std::string> errors;
    const auto table = ParseStringTable(embedded, &errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_GT(table.size(), 1100u);
    for (const auto& [id, text] : table) EXPECT_FALSE(text.empty()) << "id " << id;

    // Texts with escapes come out with the real characters.
    EXPECT_EQ(table.at(45081), L"依檔案記錄切換分析模式：%s");
    EXPECT_EQ(table.at(45494), L"確定取消讀取？\n已讀取的資料將全部放棄。");
    EXPECT_EQ(table.at(44115), L"貼上（&P）\tCtrl+V");
    EXPECT_EQ(table.at(45574).substr(table.at(45574).size() - 4), L"\r\n\r\n");
    EXPECT_EQ(&ProgramStringTable(), &ProgramStringTable());
    EXPECT_EQ(ProgramStringTable().size(), table.size());
}

TEST(StringTable, ParserReportsBadLinesAndSkipsThem) {
    struct Case {
        const char* tsv;
        std::map<uint32_t, std::wstring> want;
        size_t errors;
    } const cases[] = {
        {"1\tA\n2\tB", {{1, L"A"}, {2, L"B"}}, 0},            // last line without line feed
        {"# comment\n\n3\tC\r\n", {{3, L"C"}}, 0},            // comment, blank, CR LF
        {"4\ta\\nb\\tc\\\\n\\r", {{4, L"a\nb\tc\\n\r"}}, 0},  // escapes; "\\\\n" is backslash + n
        {"5\t\xE7\xBE\xA4 %d", {{5, L"\u7FA4 %d"}}, 0},       // UTF-8
        {"6\tx\\qy", {{6, L"x\\qy"}}, 1},                     // unknown escape kept, reported
        {"7 no tab\n8\tok", {{8, L"ok"}}, 1},                 // no tab
        {"x9\tA\n-1\tB\n\tC", {}, 3},                         // ids that are not numbers
        {"10\tfirst\n10\tsecond", {{10, L"first"}}, 1},       // repeated id keeps the first
        {"11\t", {{11, L""}}, 0},                             // empty text (counts as missing)
    };
    for (const auto& c : cases) {
        std::vector<std::string> errors;
        EXPECT_EQ(ParseStringTable(c.tsv, &errors), c.want) << c.tsv;
        EXPECT_EQ(errors.size(), c.errors) << c.tsv;
    }
}

TEST(ResString, MissingIdGivesFallbackTextCachedOnce) {
    struct Case {
        uint32_t id;
        const wchar_t* want;
    } const cases[] = {
        {kNowhere, L"[#49998]"},
        {0, L"[#0]"},
        {4294967295u, L"[#4294967295]"},  // unsigned, no sign
    };
    ResStringCache cache;
    for (const auto& c : cases) {
        const wchar_t* first = cache.Get(c.id);
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first, c.want);
        EXPECT_EQ(cache.Get(c.id), first);  // the same stored text, not a new one
    }
    // The process-wide cache behaves the same.
    const wchar_t* global = LoadResString(kNowhere);
    EXPECT_STREQ(global, L"[#49998]");
    EXPECT_EQ(LoadResString(kNowhere), global);
    EXPECT_STREQ(LoadResString(41002), L"復原");
    EXPECT_EQ(LoadCString(kNowhere), L"");
    EXPECT_EQ(LoadCString(41002), L"復原");
}

TEST(ResString, LanguageLibraryTakesPrecedenceOnceSettled) {
    ASSERT_NE(FakeLanguageModule(), nullptr) << ::dlerror();
    ResStringCache cache;

    // Early start-up: the program's table only, into the early cache.
    const wchar_t* early = cache.Get(41002);
    EXPECT_STREQ(early, L"復原");
    EXPECT_STREQ(cache.Get(49999), L"[#49999]");
    EXPECT_EQ(cache.LoadFromCurrentModule(41002), L"復原");

    cache.SetResourceModule(FakeLanguageModule());

    struct Case {
        uint32_t id;
        const wchar_t* want;
    } const cases[] = {
        {41002, L"Undo"},                    // looked up early, again now in the chosen language
        {41003, L"重做"},                    // empty in the library: the program's text
        {41004, L"Imported: %s"},            // the library's format
        {45292, L"Group %d \u2014 \u7FA4"},  // UTF-8 from the library
        {49999, L"Only in the language library"},  // early fallback no longer consulted
        {kNowhere, L"[#49998]"},                   // in neither
    };
    for (const auto& c : cases) {
        const wchar_t* text = cache.Get(c.id);
        EXPECT_STREQ(text, c.want) << c.id;
        EXPECT_EQ(cache.Get(c.id), text) << c.id;
    }
    // The early entry is kept and its pointer still valid.
    EXPECT_STREQ(early, L"復原");
    EXPECT_NE(cache.Get(41002), early);

    // The framework lookup reads the library alone: no per-text fallback.
    EXPECT_EQ(cache.LoadFromCurrentModule(41002), L"Undo");
    EXPECT_EQ(cache.LoadFromCurrentModule(41003), L"");
    EXPECT_EQ(cache.LoadFromCurrentModule(41001), L"");
    EXPECT_EQ(cache.LoadFromCurrentModule(kNowhere), L"");
}

TEST(ResString, WithoutLanguageLibraryTheSettledCacheUsesTheProgramTable) {
    ResStringCache cache;  // "CHT": settled with no module
    const wchar_t* early = cache.Get(41003);
    cache.SetResourceModule(nullptr);
    const wchar_t* settled = cache.Get(41003);
    EXPECT_STREQ(settled, L"重做");
    EXPECT_NE(settled, early);  // the settled cache has its own entry
    EXPECT_EQ(cache.Get(41003), settled);
    EXPECT_EQ(cache.LoadFromCurrentModule(41003), L"重做");
    EXPECT_EQ(cache.LoadFromCurrentModule(kNowhere), L"");
}

TEST(ResString, ConcurrentLookupsShareOneStoredText) {
    ResStringCache cache;
    cache.SetResourceModule(FakeLanguageModule());
    constexpr int kThreads = 8;
    std::vector<std::vector<const wchar_t*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cache, &seen, t] {
            for (uint32_t id = 41000; id < 41200; ++id) seen[t].push_back(cache.Get(id));
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(ResString, LanguageLibraryIsFoundBesideTheProgram) {
    EXPECT_EQ(LanguageLibraryName("CHS"), "libOrvoVuveza_CHS.so");
    EXPECT_EQ(LoadLanguageLibrary("CHT"), nullptr);  // the program's own language
    EXPECT_EQ(LoadLanguageLibrary(""), nullptr);
    EXPECT_EQ(LoadLanguageLibrary("XYZ"), nullptr);  // not installed
    // The test library is built beside this test program as "TST".
    void* module = LoadLanguageLibrary("TST");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LoadModuleString(module, 41002), L"Undo");
    EXPECT_EQ(LoadModuleString(module, 41003), L"");
    EXPECT_EQ(LoadModuleString(nullptr, 41002), L"");
    // A library without the entry function gives nothing, not a crash.
    void* self = ::dlopen(nullptr, RTLD_NOW);
    EXPECT_EQ(LoadModuleString(self, 41002), L"");
}

// Only a code of 2 to 8 letters names a library file: anything else loads
// nothing, even when a file of that name lies beside the program. A loaded
// library stays mapped after it is closed (texts point into it).
TEST(ResString, OnlyLetterCodesNameALibraryAndItStaysMapped) {
    EXPECT_TRUE(IsLanguageCode("ENU"));
    EXPECT_TRUE(IsLanguageCode("zhHant"));
    EXPECT_FALSE(IsLanguageCode("E"));
    EXPECT_FALSE(IsLanguageCode("ABCDEFGHI"));
    EXPECT_FALSE(IsLanguageCode("../x"));
    EXPECT_FALSE(IsLanguageCode("T-T"));
    EXPECT_EQ(LoadLanguageLibrary("cht"), nullptr) << "the program's own language in any case";

    const std::filesystem::path dir = plat::ProgramDir();
    const std::filesystem::path odd = dir / "libOrvoVuveza_T-T.so";
    std::error_code ec;
    std::filesystem::remove(odd, ec);
    std::filesystem::create_symlink(dir / "libOrvoVuveza_TST.so", odd, ec);
    if (!ec) {
        EXPECT_EQ(LoadLanguageLibrary("T-T"), nullptr);
    }
    std::filesystem::remove(odd, ec);

    void* module = LoadLanguageLibrary("TST");
    ASSERT_NE(module, nullptr);
    ::dlclose(module);
    const std::string path = (dir / "libOrvoVuveza_TST.so").string();
    EXPECT_NE(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "pinned";
}

TEST(ResString, Utf8Conversions) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    } const cases[] = {
        {"", L""},
        {"a\xFF"
         "b",
         L"a\uFFFD"
         "b"},                                               // invalid byte
        {"\xE7\xBE", L"\uFFFD"},                             // truncated sequence at the end
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                       // overlong '/' is not a '/'
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},             // encoded surrogate
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},  // embedded NUL converted
    };
    for (const auto& c : cases) {
        const std::wstring got = Utf8ToCString(c.utf8.data(), c.utf8.size());
        // Invalid input may give one U+FFFD per sequence or per byte; what
        // matters is that it is replaced and the rest survives.
        if (c.wide.find(L'\uFFFD') != std::wstring::npos) {
            EXPECT_NE(got.find(L'\uFFFD'), std::wstring::npos) << c.utf8;
            EXPECT_EQ(got.find(L'/'), std::wstring::npos) << c.utf8;
            if (c.utf8.front() == 'a') {
                EXPECT_EQ(got, c.wide);
            }
        } else {
            EXPECT_EQ(got, c.wide);
        }
    }
    EXPECT_EQ(Utf8ToCString(nullptr, 5), L"");
    EXPECT_EQ(Utf8ToCString("abc", 0), L"");
    EXPECT_EQ(Utf8ToCString("abc", 2), L"ab");  // the length, not the NUL, ends the input

    EXPECT_EQ(CStringToUtf8(L""), "");
    EXPECT_EQ(CStringToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");    // lone surrogate
    EXPECT_EQ(CStringToUtf8(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");  // beyond Unicode

    // Every table text and a character outside the BMP survive the round trip.
    std::vector<std::wstring> texts = {L"\U0001F600 \u00E9", std::wstring(L"x\0y", 3)};
    for (const auto& [id, text] : ProgramStringTable()) texts.push_back(text);
    for (const auto& text : texts) {
        const std::string utf8 = CStringToUtf8(text);
        EXPECT_EQ(Utf8ToCString(utf8.data(), utf8.size()), text);
    }
}

}  // namespace resstring_test
