#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using plat::IniFile;
using testsupport::TempDir;

std::string Slurp(const fs::path& p) {
    std::string s;
    plat::ReadFileBytes(p, s);
    return s;
}

const char kSample[] =
    "\xEF\xBB\xBF; tracing setup\r\n"
    "[Trace]\r\n"
    "Level = 3\r\n"
    "; kept comment\r\n"
    "OutputDir=/var/log/x=y\r\n"
    "\r\n"
    "[Machine]\n"
    "Name=Bench \xC3\xA4\n"
    "Level=7\n"
    "Level=8\n";

// A repeated section header continues the first section of that name, and
// the first of a repeated key wins, whatever the case of either (also beyond
// ASCII); the parse keeps an index of the names, so a file of many keys costs
// time in proportion to its size (see reader_bench).
TEST(IniFile, RepeatedSectionsAndKeysMatchInAnyCase) {
    IniFile ini;
    ini.Parse("[\xC3\x84]\nK=1\n\xC3\x84x=3\n[other]\n[\xC3\xA4]\nk=2\n\xC3\xA4X=4\nnew=5\n");
    EXPECT_EQ(ini.Sections(), (std::vector<std::wstring>{L"\u00C4", L"other"}));
    EXPECT_EQ(ini.Get(L"\u00E4", L"k"), L"1");
    EXPECT_EQ(ini.Get(L"\u00C4", L"\u00E4x"), L"3");
    EXPECT_EQ(ini.Get(L"\u00C4", L"NEW"), L"5");
    EXPECT_EQ(ini.Serialize(),
              "[\xC3\x84]\nK=1\n\xC3\x84x=3\nk=2\n\xC3\xA4X=4\nnew=5\n\n[other]\n");
}

// A byte-order mark at the start of a later line (files pasted together) is
// dropped like the one at the start of the file, so what is written reads
// back the same.
TEST(IniFile, ByteOrderMarkAtTheStartOfAnyLineIsDropped) {
    IniFile ini;
    ini.Parse("\n\xEF\xBB\xBF[s]\n \xEF\xBB\xBFk=1\n \xEF\xBB\xBF\n");
    EXPECT_EQ(ini.Sections(), (std::vector<std::wstring>{L"s"}));
    EXPECT_EQ(ini.Get(L"s", L"k"), L"1");
    IniFile again;
    again.Parse(ini.Serialize());
    EXPECT_EQ(again.Serialize(), ini.Serialize());
}

TEST(IniFile, LookupIgnoresCaseAndKeepsSpellingOrderAndComments) {
    IniFile ini;
    ini.Parse(kSample);
    EXPECT_EQ(ini.Get(L"trace", L"LEVEL"), L"3");
    EXPECT_EQ(ini.Get(L"TRACE", L"outputdir"), L"/var/log/x=y") << "split at the first '='";
    EXPECT_EQ(ini.Get(L"Machine", L"Name"), L"Bench \u00E4");
    EXPECT_EQ(ini.Get(L"Machine", L"Level"), L"7") << "first occurrence wins";
    EXPECT_EQ(ini.Get(L"Nope", L"Level"), std::nullopt);
    EXPECT_EQ(ini.Get(L"Trace", L"kept comment"), std::nullopt);
    EXPECT_EQ(ini.Sections(), (std::vector<std::wstring>{L"Trace", L"Machine"}));

    ini.Set(L"TRACE", L"LEVEL", L"5");
    ini.Set(L"trace", L"NewKey", L"v");
    ini.Set(L"Extra", L"k", L"1");
    EXPECT_EQ(ini.Serialize(),
              "; tracing setup\n"
              "[Trace]\n"
              "Level=5\n"
              "; kept comment\n"
              "OutputDir=/var/log/x=y\n"
              "NewKey=v\n"
              "\n"
              "[Machine]\n"
              "Name=Bench \xC3\xA4\n"
              "Level=7\n"
              "Level=8\n"
              "\n"
              "[Extra]\n"
              "k=1\n");

    ini.RemoveKey(L"machine", L"name");
    ini.RemoveSection(L"EXTRA");
    EXPECT_FALSE(ini.HasSection(L"Extra"));
    EXPECT_TRUE(ini.HasSection(L"machine"));
    EXPECT_EQ(ini.Get(L"Machine", L"Name"), std::nullopt);
}

// Sections are found by name through an index: 1 MiB of sections read one
// by one costs work in proportion to the file (it took minutes when each
// lookup went through every section), and removing or adding a section
// keeps every other one found. The work is counted as the names compared:
// a few for each section when each lookup is constant, about half of all
// the sections' names for each when it goes through them.
TEST(IniFile, ManySectionsAreFoundByNameInLinearTime) {
    std::string text;
    int count = 0;
    for (; text.size() < (size_t(1) << 20); ++count)
        text += "[s" + std::to_string(count) + "]\nk=" + std::to_string(count) + "\n";
    // Parses and looks every section up.
    const uint64_t before = IniFile::NameComparisons();
    int found = 0;
    {
        IniFile parsed;
        parsed.Parse(text);
        for (const std::wstring& section : parsed.Sections())
            found += parsed.Get(section, L"K") ? 1 : 0;
    }
    const uint64_t compared = IniFile::NameComparisons() - before;
    EXPECT_EQ(found, count);
    EXPECT_GE(compared, uint64_t(count)) << "each lookup compares the key it finds";
    EXPECT_LE(compared, 4 * uint64_t(count)) << "names compared for " << count << " sections";

    IniFile ini;
    ini.Parse(text);
    ini.RemoveSection(L"S10");
    EXPECT_FALSE(ini.HasSection(L"s10"));
    EXPECT_EQ(ini.Get(L"s0", L"k"), L"0");
    EXPECT_EQ(ini.Get(L"s11", L"k"), L"11");
    EXPECT_EQ(ini.Get(L"s" + std::to_wstring(count - 1), L"k"), std::to_wstring(count - 1));
    ini.Set(L"S10", L"k", L"again");
    EXPECT_EQ(ini.Get(L"s10", L"K"), L"again");
    EXPECT_EQ(ini.Sections().back(), L"S10");
    EXPECT_EQ(ini.Get(L"s9", L"k"), L"9");
}

// A file far beyond any settings file (a damaged or sparse one) is never
// read: a 1.5 GB sparse profile held the program's start for minutes and
// 9 GB. At the limit it is read as usual.
TEST(IniFile, AFileBeyondTheLimitIsNotRead) {
    TempDir dir;
    const fs::path file = dir / "huge.ini";
    testsupport::WriteBytes(file, "[a]\nk=1\n");
    IniFile ini;
    for (const std::uintmax_t size :
         {IniFile::kMaxFileBytes, IniFile::kMaxFileBytes + 1, std::uintmax_t(1536) << 20}) {
        SCOPED_TRACE(size);
        fs::resize_file(file, size);
        const bool over = size > IniFile::kMaxFileBytes;
        EXPECT_EQ(ini.Load(file), !over);
        EXPECT_EQ(ini.TooLarge(), over);
        EXPECT_EQ(ini.Get(L"a", L"k").has_value(), !over);
    }
    fs::resize_file(file, 9);
    EXPECT_TRUE(ini.Load(file));
    EXPECT_FALSE(ini.TooLarge());
}

// Files with one huge thing in them are read whole, in one pass over the
// text: a line of 4 MiB, a line of a million and a half byte-order marks
// before its key (dropped one copy of the line at a time, this case never
// finished), a hundred thousand keys, a number of a million digits.
TEST(IniFile, HugeLinesKeysAndValuesAreRead) {
    TempDir dir;
    const fs::path file = dir / "big.ini";
    const size_t big = size_t(4) << 20;
    std::string marks;
    marks.reserve(big);
    while (marks.size() < big) marks += "\xEF\xBB\xBF";
    std::string keys;
    for (int i = 0; i < 100000; ++i)
        keys += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    struct {
        const char* what;
        std::string text;
        const wchar_t* key;
        std::optional<std::wstring> value;
    } rows[] = {
        {"long value", "[s]\nk=" + std::string(big, 'v'), L"k", std::wstring(big, L'v')},
        {"long header", "[" + std::string(big, 'h') + "\nk=1", L"k", std::nullopt},
        {"marks before a key", "[s]\n" + marks + "k=1\n", L"k", L"1"},
        {"many keys", "[s]\n" + keys + "last=1\n", L"last", L"1"},
        {"million digits", "[s]\nk=" + std::string(1000000, '9') + "\n", L"k",
         std::wstring(1000000, L'9')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::WriteBytes(file, r.text);
        IniFile ini;
        ASSERT_TRUE(ini.Load(file));
        EXPECT_EQ(ini.Get(L"s", r.key), r.value);
    }
    EXPECT_EQ(plat::GetPrivateProfileInt(L"s", L"k", 5, file), std::numeric_limits<int32_t>::max());
}

TEST(IniFile, LineBreaksCannotForgeEntries) {
    IniFile ini;
    ini.Set(L"S", L"k", L"a\n[Evil]\nx=1");
    IniFile back;
    back.Parse(ini.Serialize());
    EXPECT_FALSE(back.HasSection(L"Evil"));
    EXPECT_EQ(back.Get(L"S", L"k"), L"a [Evil] x=1");
}

TEST(IniFile, ReadsUtf16LittleEndianFiles) {
    const std::wstring text = L"[Sec]\r\nKey=\u6F22\U0001F600\r\n";
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        auto unit = [&bytes](uint32_t u) {
            bytes.push_back(char(u & 0xFF));
            bytes.push_back(char(u >> 8));
        };
        if (uint32_t(c) > 0xFFFF) {
            unit(0xD800 + ((uint32_t(c) - 0x10000) >> 10));
            unit(0xDC00 + ((uint32_t(c) - 0x10000) & 0x3FF));
        } else {
            unit(uint32_t(c));
        }
    }
    IniFile ini;
    ini.Parse(bytes);
    EXPECT_EQ(ini.Get(L"sec", L"key"), L"\u6F22\U0001F600");
}

TEST(PrivateProfile, MissingFileOrKeyGivesTheDefault) {
    TempDir dir;
    const fs::path file = dir / "app.ini";
    EXPECT_EQ(plat::GetPrivateProfileString(L"S", L"k", L"def", file), L"def");
    EXPECT_EQ(plat::GetPrivateProfileInt(L"S", L"k", 17, file), 17);

    std::ofstream(file) << "[S]\nname=\"quoted value\"\nplain= spaced \n";
    EXPECT_EQ(plat::GetPrivateProfileString(L"s", L"NAME", L"def", file), L"quoted value");
    EXPECT_EQ(plat::GetPrivateProfileString(L"S", L"plain", L"def", file), L"spaced");
    EXPECT_EQ(plat::GetPrivateProfileString(L"S", L"other", L"def", file), L"def");
}

TEST(PrivateProfile, IntegersAreReadLikeWindows) {
    TempDir dir;
    const fs::path file = dir / "n.ini";
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},
        {"  -7", -7},
        {"+12", 12},
        {"12abc", 12},                                         // the leading integer
        {"0x1F", 31},                                          // hex as Windows accepts it
        {"99999999999", std::numeric_limits<int32_t>::max()},  // clamped
        {"-99999999999", std::numeric_limits<int32_t>::min()},
        {"abc", -1},  // no integer: the default
        {"", -1},
        {"-", -1},
    };
    for (const auto& c : cases) {
        std::ofstream(file) << "[N]\nv=" << c.text << "\n";
        EXPECT_EQ(plat::GetPrivateProfileInt(L"N", L"V", -1, file), c.value)
            << '"' << c.text << '"';
    }
}

TEST(PrivateProfile, WriteCreatesUpdatesAndDeletes) {
    TempDir dir;
    const fs::path file = dir / "w.ini";
    ASSERT_TRUE(plat::WritePrivateProfileString(L"Trace", L"Level", L"2", file));
    ASSERT_TRUE(plat::WritePrivateProfileString(L"trace", L"Dir", L"/x", file));
    ASSERT_TRUE(plat::WritePrivateProfileString(L"TRACE", L"level", L"4", file));
    EXPECT_EQ(Slurp(file), "[Trace]\nLevel=4\nDir=/x\n");
    ASSERT_TRUE(plat::WritePrivateProfileString(L"Trace", L"Level", std::nullopt, file));
    EXPECT_EQ(Slurp(file), "[Trace]\nDir=/x\n");
    EXPECT_FALSE(fs::exists(dir / "w.ini.tmp"));

    EXPECT_FALSE(plat::WritePrivateProfileString(L"S", L"k", L"v", dir / "no" / "such.ini"));
}

// Each write reads, changes and replaces the whole file: without a lock two
// writers at once would each drop the other's key.
TEST(PrivateProfile, ConcurrentWritersToOneFileLoseNothing) {
    TempDir dir;
    const fs::path file = dir / "KVLogHarbor.config";
    constexpr int kWriters = 6, kKeys = 15;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&file, w] {
            for (int k = 0; k < kKeys; ++k) {
                const std::wstring section = L"S" + std::to_wstring(w);
                EXPECT_TRUE(plat::WritePrivateProfileString(section, L"K" + std::to_wstring(k),
                                                            std::to_wstring(k), file));
            }
        });
    }
    for (std::thread& t : writers) t.join();
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(plat::GetPrivateProfileInt(L"S" + std::to_wstring(w),
                                                 L"K" + std::to_wstring(k), -1, file),
                      k)
                << "writer " << w << " key " << k;
    EXPECT_FALSE(fs::exists(dir / "KVLogHarbor.config.tmp"));
}

class ProfileStore : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = home_.root() / "profile" / "profile.ini";
        plat::Profile::Instance().SetPath(file_);
    }
    void TearDown() override { plat::Profile::Instance().SetPath(home_.root() / "unused.ini"); }
    testsupport::IsolatedHome home_;
    fs::path file_;
};

TEST_F(ProfileStore, DefaultPathIsUnderTheConfigFolder) {
    EXPECT_EQ(plat::Profile::DefaultPath(), home_.root() / "config" / "OrvoVuveza" / "profile.ini");
}

TEST_F(ProfileStore, StringsRoundTripExactlyThroughTheFile) {
    plat::Profile& p = plat::Profile::Instance();
    const std::wstring values[] = {
        L"plain",
        L"",
        L"  outer blanks  ",
        L"two\nlines\r\n",
        L"\"quoted\"",
        L"back\\slash \\n",
        L"K\u00E4se \U0001F600",
        L"a=b;c",
    };
    int i = 0;
    for (const std::wstring& v : values)
        ASSERT_TRUE(p.WriteString(L"Strings", L"v" + std::to_wstring(i++), v));

    p.SetPath(file_);  // reload from disk
    i = 0;
    for (const std::wstring& v : values)
        EXPECT_EQ(p.GetString(L"STRINGS", L"V" + std::to_wstring(i++), L"def"), v);
    EXPECT_EQ(p.GetString(L"Strings", L"missing", L"def"), L"def");
    EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
}

TEST_F(ProfileStore, IntegersAndBinaryValues) {
    plat::Profile& p = plat::Profile::Instance();
    std::vector<unsigned char> all(256);
    for (int b = 0; b < 256; ++b) all[size_t(b)] = static_cast<unsigned char>(b);
    ASSERT_TRUE(p.WriteInt(L"Window", L"Left", -1200));
    ASSERT_TRUE(p.WriteBinary(L"Window", L"Placement", all));
    ASSERT_TRUE(p.WriteBinary(L"Window", L"Empty", {}));
    EXPECT_NE(Slurp(file_).find("Placement=000102"), std::string::npos) << "hex text";

    p.SetPath(file_);
    EXPECT_EQ(p.GetInt(L"window", L"left", 5), -1200);
    EXPECT_EQ(p.GetInt(L"window", L"missing", 5), 5);
    EXPECT_EQ(p.GetBinary(L"Window", L"Placement"), all);
    EXPECT_EQ(p.GetBinary(L"Window", L"Empty"), std::vector<unsigned char>{});
    EXPECT_EQ(p.GetBinary(L"Window", L"Missing"), std::nullopt);

    ASSERT_TRUE(p.WriteString(L"Window", L"Bad", L"0G"));
    EXPECT_EQ(p.GetBinary(L"Window", L"Bad"), std::nullopt);
    ASSERT_TRUE(p.WriteString(L"Window", L"Odd", L"ABC"));
    EXPECT_EQ(p.GetBinary(L"Window", L"Odd"), std::nullopt);

    ASSERT_TRUE(p.DeleteKey(L"WINDOW", L"LEFT"));
    p.SetPath(file_);
    EXPECT_EQ(p.GetInt(L"Window", L"Left", 5), 5);
}

// Writes inside a batch (nested ones too) replace the file once, when the
// last batch ends; each value is read back at once meanwhile.
TEST_F(ProfileStore, ABatchOfWritesReplacesTheFileOnce) {
    plat::Profile& p = plat::Profile::Instance();
    int replaces = 0;
    plat::SetShortWriteHookForTest([&](const fs::path& target) {
        if (target == file_) ++replaces;
        return false;
    });
    {
        const plat::Profile::WriteBatch outer(p);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(p.WriteInt(L"B", L"k" + std::to_wstring(i), i));
        {
            const plat::Profile::WriteBatch inner(p);
            ASSERT_TRUE(p.DeleteKey(L"B", L"k0"));
        }
        EXPECT_EQ(replaces, 0);
        EXPECT_EQ(p.GetInt(L"B", L"k7", -1), 7);
        EXPECT_FALSE(fs::exists(file_));
    }
    EXPECT_EQ(replaces, 1);
    { const plat::Profile::WriteBatch nothingWritten(p); }
    EXPECT_EQ(replaces, 1);
    ASSERT_TRUE(p.WriteInt(L"B", L"alone", 1));  // without a batch: at once
    EXPECT_EQ(replaces, 2);
    plat::SetShortWriteHookForTest({});

    IniFile onDisk;
    ASSERT_TRUE(onDisk.Load(file_));
    EXPECT_EQ(onDisk.Get(L"B", L"k0"), std::nullopt);
    EXPECT_EQ(onDisk.Get(L"B", L"k19"), L"19");
    EXPECT_EQ(onDisk.Get(L"B", L"alone"), L"1");
}

TEST_F(ProfileStore, ConcurrentWritersLoseNothing) {
    plat::Profile& p = plat::Profile::Instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &p] {
            for (int i = 0; i < 25; ++i)
                p.WriteInt(L"T" + std::to_wstring(t), L"k" + std::to_wstring(i), t * 100 + i);
        });
    for (std::thread& th : threads) th.join();

    IniFile onDisk;
    ASSERT_TRUE(onDisk.Load(file_));
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(onDisk.Get(L"T" + std::to_wstring(t), L"k" + std::to_wstring(i)),
                      std::to_wstring(t * 100 + i));
}

}  // namespace
