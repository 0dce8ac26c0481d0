// The collector's engine: draining rings into UTF-16LE files, roll-over,
// adoption of channels, and a writer in another process.
#include "tracer/TraceChannel.h"

#include <gtest/gtest.h>

#include "TracerTestSupport.h"
#include "platform/Paths.h"
#include "tracer/HarborModel.h"
#include "tracer/KVTracer.h"

namespace fs = std::filesystem;
using namespace tracer;

namespace {

std::string Utf16Bytes(std::u16string_view s) {
    std::string out;
    for (char16_t u : s) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}
const std::string kBom = "\xFF\xFE";

// A writer on the ring as a tracer would be (the ring reset, the path set).
void WriteLines(const std::wstring& channel, const std::wstring& path,
                std::initializer_list<std::u16string_view> lines) {
    TracingProcess& p = TracingProcess::Get();
    const int idx = p.RegisterChannelName(plat::WideToUtf16(channel));
    ASSERT_GE(idx, 0);
    // Starting a slot resets its ring, so this happens only if the process has no ring for it yet.
    // Later calls write into the same ring and keep the collector attached to it.
    if (!p.RingOf(idx)) p.StartSlot(idx, plat::WideToUtf16(channel));
    // The path is set before the lines, so the drain that follows finds it in place.
    p.SetPath(idx, plat::WideToUtf16(path));
    for (auto l : lines) ASSERT_TRUE(p.WriteLine(idx, l));
}

}  // namespace

TEST(TraceChannel, DrainWritesUtf16WithOneBomAndCrLf) {
    tracertest::TracerWorld world;
    const fs::path file = world.root() / "out.txt";
    // The empty list writes nothing but leaves the ring and path ready before the collector
    // attaches.
    WriteLines(L"CH", file.wstring(), {});
    TraceChannel ch;
    ASSERT_TRUE(ch.Attach(L"", 4242, L"CH"));
    EXPECT_EQ(ch.Ring()->collectorWindow, 4242u);
    ch.active = true;
    WriteLines(L"CH", file.wstring(), {u"a", u"b\n", u"\u00e9c"});
    ch.Drain();
    EXPECT_EQ(testsupport::ReadBytes(file), kBom + Utf16Bytes(u"ab\r\n\u00e9c"));
    WriteLines(L"CH", file.wstring(), {u"d\n"});
    // The file now has content, so the second drain appends to it without another mark.
    ch.Drain();
    EXPECT_EQ(testsupport::ReadBytes(file), kBom + Utf16Bytes(u"ab\r\n\u00e9cd\r\n"));

    // An existing empty file gets the BOM; an inactive channel is not drained.
    const fs::path empty = world.root() / "empty.txt";
    testsupport::WriteBytes(empty, "");
    WriteLines(L"CH", empty.wstring(), {u"x"});
    ch.active = false;
    // The line stays in the ring while the channel is inactive. The drain after reactivation still
    // finds and writes it.
    ch.Drain();
    EXPECT_EQ(testsupport::ReadBytes(empty), "");
    ch.active = true;
    ch.Drain();
    EXPECT_EQ(testsupport::ReadBytes(empty), kBom + Utf16Bytes(u"x"));
    ch.Detach();
}

TEST(TraceChannel, RollsOverToNumberedFilesAndKeepsTheRolledFileAfterMidnight) {
    tracertest::TracerWorld world;
    const std::wstring day1 = (world.root() / "app-20261208.kvlog").wstring();
    const std::wstring day2 = (world.root() / "app-20261209.kvlog").wstring();
    WriteLines(L"R", day1, {});
    TraceChannel ch;
    ASSERT_TRUE(ch.Attach(day1, static_cast<uint64_t>(getpid()), L"R"));
    ch.active = true;
    ch.rollLimit = 8;
    // Five characters plus the mark make 12 bytes, over the limit of 8, so this same drain already
    // moves the output on to the -1 file.
    WriteLines(L"R", day1, {u"12345"});
    ch.Drain();
    EXPECT_EQ(ch.outputPath, (world.root() / "app-20261208-1.kvlog").wstring());
    // The ring now names the new day, but the text goes to the rolled file of the day before. That
    // file then passes the limit as well, and the next name combines the new day's path with the
    // running number: app-20261209-2.
    WriteLines(L"R", day2, {u"after midnight"});
    ch.Drain();
    EXPECT_TRUE(fs::exists(world.root() / "app-20261208-1.kvlog"));
    EXPECT_FALSE(fs::exists(day2)) << "a rolled channel stays on its rolled file";
    EXPECT_EQ(ch.outputPath, (world.root() / "app-20261209-2.kvlog").wstring());

    // The size is taken from outputPath, here the first day's existing file, while the new name is
    // built from basePath. With no extension the number goes at the end.
    TraceChannel noDot;
    noDot.basePath = (world.root() / "plain").wstring();
    noDot.outputPath = day1;
    noDot.rollLimit = 1;
    noDot.RollOverIfFull();
    EXPECT_EQ(noDot.outputPath, (world.root() / "plain-1").wstring());

    // A dot in a folder name is not the file's extension.
    TraceChannel dottedFolder;
    dottedFolder.basePath = (world.root() / "run.d" / "plain").wstring();
    dottedFolder.outputPath = day1;
    dottedFolder.rollLimit = 1;
    dottedFolder.RollOverIfFull();
    EXPECT_EQ(dottedFolder.outputPath, (world.root() / "run.d" / "plain-1").wstring());
}

TEST(TraceChannel, ChannelsRegisteredLaterAreAdoptedWithinOneTick) {
    tracertest::TracerWorld world;
    testsupport::WriteBytes(
        world.ConfigPath(),
        "[ON]\nENABLE=1\nLOG_PATH=" + (world.root() / "on.txt").string() +
            "\n[OFF]\nENABLE=0\nLOG_PATH=" + (world.root() / "off.txt").string() + "\n");
    HarborModel model;
    ASSERT_TRUE(model.OpenNameTable());
    // No channel is registered yet, so the model starts with no rows and has to pick up both
    // channels in a later tick.
    model.Start(static_cast<uint64_t>(getpid()));
    EXPECT_TRUE(model.rows.empty());
    CKVTracer off, on;
    // The order of the Init calls decides the slots, and the indexes used below rely on it.
    ASSERT_EQ(off.Init(L"OFF"), 1);  // slot 0
    ASSERT_EQ(on.Init(L"ON"), 1);    // slot 1
    model.Tick();
    EXPECT_EQ(model.channelName[0], L"OFF");
    EXPECT_EQ(model.channelName[1], L"ON");
    // The disabled channel is attached all the same: a writer fills its ring.
    TracingProcess& p = TracingProcess::Get();
    ASSERT_NE(p.RingOf(0), nullptr);
    EXPECT_NE(LiveCollector(*p.RingOf(0)), 0u);
    p.SetPath(0, plat::WideToUtf16((world.root() / "off-x.txt").wstring()));
    // Writes past the tracer, whose mask of 0 would refuse the line. The file name starts with
    // "off", so the folder scan below would notice if the line were drained.
    EXPECT_TRUE(p.WriteLine(0, u"never drained"));
    EXPECT_EQ(on.Trace(L"hello"), 1);
    model.Tick();
    model.Tick();
    ASSERT_EQ(model.rows.size(), 1u) << "a disabled channel gets no row";
    EXPECT_EQ(model.rows[0].text, model.channels[1].outputPath);
    EXPECT_TRUE(model.channels[1].outputPath.find(L"on-") != std::wstring::npos);
    // Two bytes would be the mark alone, so anything larger proves that text was written.
    EXPECT_GT(fs::file_size(plat::ToPath(model.channels[1].outputPath)), 2u);
    for (const auto& e : fs::directory_iterator(world.root()))
        EXPECT_EQ(e.path().filename().string().rfind("off", 0), std::string::npos)
            << "a disabled channel's lines are never written";
    model.DetachAll();
    // With the collector detached the tracer reports the line as lost, although the channel itself
    // is still enabled.
    EXPECT_EQ(on.Trace(L"no collector now"), 0);
}

TEST(TraceChannel, WriterInAnotherProcessIsDrainedInOrder) {
    tracertest::TracerWorld world;
    const fs::path log = world.root() / "two.txt";
    testsupport::WriteBytes(world.ConfigPath(), "[TWO]\nENABLE=1\nLOG_PATH=" + log.string() + "\n");
    TracingProcess::Get().RegisterChannelName(u"TWO");
    TraceChannel ch;
    // The collector is in place before the fork, so the child can have its lines taken from the
    // start.
    ASSERT_TRUE(ch.Attach(log.wstring(), static_cast<uint64_t>(getpid()), L"TWO"));
    ch.active = true;
    constexpr int kLines = 20000;  // more than a ring holds: the drain must keep up
    const pid_t pid = fork();
    if (pid == 0) {
        CKVTracer t;
        if (!t.Init(L"TWO")) _exit(1);
        int lost = 0;
        for (int i = 0; i < kLines; ++i) {
            const std::wstring text = L"#" + std::to_wstring(i) + L"\n";
            while (!t.Trace(text.c_str())) {  // a full ring: wait for the drain
                // Bounds the retries, so a drain that has stopped ends the child with status 2
                // instead of hanging the test.
                if (++lost > 1000000) _exit(2);
                usleep(100);
            }
        }
        _exit(0);
    }
    int status = -1;
    // Polls instead of blocking: the child waits whenever the ring is full, so a parent that only
    // waited for its exit would leave both stuck.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        ch.Drain();
        usleep(2000);
    }
    // Fetches what the child wrote between the last drain in the loop and its exit.
    ch.Drain();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::wstring text;
    // The tracer puts a date into two.txt, so the output is found by its prefix.
    for (const auto& e : fs::directory_iterator(world.root()))
        if (e.path().filename().string().rfind("two-", 0) == 0) {
            const std::string bytes = testsupport::ReadBytes(e.path());
            ASSERT_EQ(bytes.substr(0, 2), kBom);
            for (size_t i = 2; i + 1 < bytes.size(); i += 2)
                text.push_back(
                    static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
    // Each search starts behind the previous match, so a missing or swapped line fails. The
    // leading ") " ties the text to the end of the header, and the line end keeps #1 from matching
    // #10.
    size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
        const std::wstring want = L") #" + std::to_wstring(i) + L"\r\n";
        const size_t found = text.find(want, at);
        ASSERT_NE(found, std::wstring::npos) << "line " << i;
        at = found + want.size();
    }
    ch.Detach();
}

TEST(TraceChannel, RowsFollowTheEnabledSlotsAndANewWriterResetsTheRing) {
    tracertest::TracerWorld world;
    testsupport::WriteBytes(world.ConfigPath(),
                            "[A]\nENABLE=1\nLOG_PATH=" + (world.root() / "a.txt").string() +
                                "\n[B]\nENABLE=0\nLOG_PATH=" + (world.root() / "b.txt").string() +
                                "\n[C]\nENABLE=1\nLOG_PATH=" + (world.root() / "c.txt").string() +
                                "\n");
    CKVTracer a, b, c;
    ASSERT_TRUE(a.Init(L"A") && b.Init(L"B") && c.Init(L"C"));
    HarborModel model;
    ASSERT_TRUE(model.OpenNameTable());
    model.Start(static_cast<uint64_t>(getpid()));
    model.Tick();
    ASSERT_EQ(model.rows.size(), 2u);
    // The name carries no date yet because nothing has been traced. The disabled B in slot 1 has
    // no row, so C moves up to row 1.
    EXPECT_EQ(model.rows[1].text, (world.root() / "c.txt").wstring()) << "slot 2 is the second row";

    // Lines not yet drained are lost when another tracer starts on the channel.
    EXPECT_EQ(c.Trace(L"lost to the reset"), 1);
    CKVTracer late;
    // Init on a channel in use empties its ring but leaves the collector attached, which is why
    // the next Trace still succeeds.
    ASSERT_EQ(late.Init(L"C"), 1);
    EXPECT_EQ(late.Trace(L"after the reset"), 1);
    model.DrainAll();
    const std::string bytes = testsupport::ReadBytes(plat::ToPath(model.channels[2].outputPath));
    std::wstring text;
    // Starts behind the two mark bytes and joins the low and high byte of each unit.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    EXPECT_EQ(text.find(L"lost to the reset"), std::wstring::npos);
    EXPECT_NE(text.find(L"after the reset"), std::wstring::npos);
    model.DetachAll();
}
