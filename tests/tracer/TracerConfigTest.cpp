/*
 * Checks how channel settings and the window placement pass between the INI file at ConfigPath and
 * their structs. The first test goes from text to values: defaults, case, length and number
 * parsing. The second saves over an existing file and has Python's configparser read the result,
 * so that the format is judged by an independent reader and not only by the code that wrote it.
 */
#include "tracer/TracerConfig.h"

#include <gtest/gtest.h>

#include "TracerTestSupport.h"

using namespace tracer;

TEST(TracerConfig, ReadsDefaultsAndValuesAsTheCLibraryDoes) {
    tracertest::TracerWorld world;
    // No file has been written yet, so this shows the defaults for a missing configuration.
    const ChannelConfig none = LoadChannelConfig(L"KVTDATA_TRACER");
    EXPECT_EQ(none.enable, 0u);
    EXPECT_EQ(none.logPath, L"");
    EXPECT_EQ(none.keepDays, 14);
    EXPECT_EQ(none.zip, 0u);
    for (const auto& e : none.exclusions) EXPECT_TRUE(e.empty());

    // The section and one key are in lower case while the lookup asks for upper case, so names
    // must match regardless of case.
    testsupport::WriteBytes(world.ConfigPath(),
                            "[kvtdata_tracer]\n"
                            "enable=0x3C3\n"
                            "LOG_PATH=/var/log/app.txt\n"
                            "LOG_KEEP_DAYS=7 days\n"
                            "ZIP=1\n"
                            "EXCEPT_INF_3=NoIsY\n"
                            "[OTHER]\nENABLE=963\nLOG_PATH=" +
                                std::string(300, 'p') + "\n");
    const ChannelConfig c = LoadChannelConfig(L"KVTDATA_TRACER");
    EXPECT_EQ(c.enable, 0u) << "hexadecimal reads as its leading 0";
    EXPECT_EQ(c.logPath, L"/var/log/app.txt");
    // Reading stops at the first character that isn't a digit, so "7 days" gives 7.
    EXPECT_EQ(c.keepDays, 7);
    EXPECT_EQ(c.zip, 1u);
    // The number in the key is the index into the list, and the value keeps its case.
    EXPECT_EQ(c.exclusions[3], L"NoIsY");
    const ChannelConfig o = LoadChannelConfig(L"OTHER");
    EXPECT_EQ(o.enable, 963u);
    // The 300 characters in the file are cut to 259.
    EXPECT_EQ(o.logPath.size(), 259u);

    // Leading blanks and a sign are accepted, text without digits gives 0, and values beyond 32
    // bits stop at the nearest limit: 99999999999 becomes 2147483647.
    struct {
        const wchar_t* text;
        int32_t value;
    } numbers[] = {{L"  12", 12},
                   {L"-3x", -3},
                   {L"+7", 7},
                   {L"abc", 0},
                   {L"", 0},
                   {L"99999999999", 2147483647},
                   {L"-99999999999", -2147483647 - 1}};
    for (const auto& n : numbers) EXPECT_EQ(LeadingDecimal(n.text), n.value) << n.text;
}

TEST(TracerConfig, CollectorSaveKeepsKeysItDoesNotOwn) {
    tracertest::TracerWorld world;
    testsupport::WriteBytes(world.ConfigPath(),
                            "[KVTDATA_TRACER]\nENABLE=1\nZIP=1\nEXCEPT_INF_0=secret\n"
                            "EXCEPT_INF_19=Other\n");
    // ENABLE changes and the path and days are added. ZIP and the exclusions aren't passed in and
    // must survive. The path holds a blank to show that it comes back whole.
    ASSERT_TRUE(SaveChannelConfig(L"KVTDATA_TRACER", 963, L"/tmp/a b/log.txt", 30));
    WindowPlacement p;
    p.posX = 10;
    p.posY = -4;
    p.width = 640;
    p.height = 300;
    ASSERT_TRUE(SaveWindowPlacement(p));

    // Interpolation is off so that a percent sign would be plain text. configparser lowers key
    // names but not section names, hence the mixed spelling in the script.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.read(sys.argv[1])\n"
        "s=c['KVTDATA_TRACER']\n"
        "w=c['WINDOW']\n"
        "print(s['enable'],s['log_path'],s['log_keep_days'],s['zip'],s['except_inf_0'],"
        "s['except_inf_19'],w['posx'],w['posy'],w['width'],w['height'],sep='|')\n";
    testsupport::WriteBytes(world.root() / "check.py", script);
    std::string out;
    ASSERT_EQ(
        testsupport::RunCommand(testsupport::Python() + " " + (world.root() / "check.py").string() +
                                    " " + world.ConfigPath().string(),
                                &out),
        0)
        << out;
    EXPECT_EQ(out, "963|/tmp/a b/log.txt|30|1|secret|Other|10|-4|640|300\n");
    const WindowPlacement back = LoadWindowPlacement();
    EXPECT_EQ(back.posY, -4);
    EXPECT_EQ(back.width, 640);
}
