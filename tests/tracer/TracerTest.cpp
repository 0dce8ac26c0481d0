// The tracer and the recorder against a ring read by the test, with an
// injected clock.
#include "tracer/KVTracer.h"

#include <gtest/gtest.h>

#include <thread>

#include "TracerTestSupport.h"
#include "tracer/KVRecoder.h"

using namespace tracer;
using tracertest::RingReader;

namespace {

// The small parts, 3 seconds and 7 milliseconds, show up as 03:007 in the header and so test the
// zero padding.
const int64_t kDec8 = tracertest::LocalMs(2026, 12, 8, 9, 5, 3, 7);

// Everything after a tracer's header "[date](time)(thread)(SysN) ".
std::wstring Body(const std::wstring& line) {
    // Starts at "(Sys" because the text before it has closing brackets of its own. From "(3)(Sys0)
    // three" it returns "three"; a line without that field comes back whole.
    const size_t at = line.find(L") ", line.find(L"(Sys"));
    return at == std::wstring::npos ? line : line.substr(at + 2);
}
// Everything after a recorder's header "[date](time)(thread) ".
std::wstring RecorderBody(const std::wstring& line) {
    // The date takes 12 characters and the time 14, so the search starts at 26, on the thread
    // field, and finds the bracket that closes it.
    const size_t at = line.find(L") ", 26);
    return at == std::wstring::npos ? line : line.substr(at + 2);
}

// The world is a member and so is built before SetUp runs. The fixed clock is therefore installed
// into a world that is already in place.
class TracerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TracingProcess::Get().wallMs = [] { return kDec8; };
    }
    tracertest::TracerWorld world;
};

}  // namespace

TEST_F(TracerTest, HeaderCarriesDateTimeThreadNumberAndSystemId) {
    CKVTracer t;
    ASSERT_EQ(t.Init((world.root() / "app.txt").wstring().c_str(), 0xFFFF), 1);
    RingReader reader(L"KVTDATA_TRACER");
    // Two other threads take numbers 1 and 2 first.
    std::thread([&] { t.Trace(L"one"); }).join();
    // Joining each thread before the next one starts fixes the order in which numbers are given
    // out, so the main thread is sure to get 3.
    std::thread([&] { t.Trace(L"two"); }).join();
    t.SetSysID(0);
    EXPECT_EQ(t.Trace(L"three"), 1);
    const auto lines = reader.Take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], L"[2026/12/08](09:05:03:007)(3)(Sys0) three");
    // The date goes in front of the extension: app.txt becomes app-20261208.txt.
    EXPECT_EQ(reader.Path(), (world.root() / "app-20261208.txt").wstring());
}

TEST_F(TracerTest, LevelMaskDecidesWhatIsWritten) {
    // A level passes if it shares a bit with the mask. 0x3C3 has bits 1 and 2 but not 4, so level
    // 4 is refused. Trace without a level needs only a mask that isn't 0.
    struct Case {
        unsigned long mask;
        unsigned long level;  // 0: Trace(text)
        int result;
    } cases[] = {
        {0x3C3, 4, 0}, {0x3C3, 1, 1}, {0x3C3, 2, 1}, {1, 0, 1}, {1, 2, 0}, {0, 0, 0}, {0, 1, 0},
    };
    RingReader reader(L"KVTDATA_TRACER");
    int n = 0;
    for (const Case& c : cases) {
        CKVTracer t;
        t.Init((world.root() / "a.txt").wstring().c_str(), c.mask);
        // The counter makes each text different, so a line can't be taken for a repeat of the
        // previous case.
        const std::wstring text = L"line " + std::to_wstring(n++);
        const int r = c.level ? t.Trace(c.level, text.c_str()) : t.Trace(text.c_str());
        EXPECT_EQ(r, c.result) << "mask " << c.mask << " level " << c.level;
        EXPECT_EQ(reader.Take().size(), static_cast<size_t>(c.result)) << "mask " << c.mask;
    }
}

TEST_F(TracerTest, RepeatsExclusionsAndLinesLostWithoutCollector) {
    // The empty EXCEPT_INF_5 must exclude nothing, although an empty text is contained in any
    // line.
    testsupport::WriteBytes(world.ConfigPath(),
                            "[CH]\nENABLE=963\nLOG_PATH=" + (world.root() / "ch.txt").string() +
                                "\nEXCEPT_INF_4=NoIsY\nEXCEPT_INF_5=\n");
    CKVTracer a, b;
    ASSERT_EQ(a.Init(L"CH"), 1);
    ASSERT_EQ(b.Init(L"CH"), 1);
    EXPECT_EQ(a.Trace(L"before collector"), 0) << "no collector: lost";
    RingReader reader(L"CH");
    EXPECT_EQ(a.Trace(L"before collector"), 1) << "the lost line is not a repeat";
    EXPECT_EQ(a.Trace(L"same"), 1);
    // The last line is kept for the channel and not for the tracer object, so b's line counts as a
    // repeat of a's: it reports success but isn't written.
    EXPECT_EQ(b.Trace(L"same"), 1) << "a repeat on the channel returns 1";
    // An excluded line returns 0, unlike a repeat, and the match ignores case.
    EXPECT_EQ(a.Trace(2, L"a nOiSy line"), 0);
    EXPECT_EQ(a.Trace(L"next"), 1);
    // A tracer of another process keeps its own last line.
    EXPECT_EQ(tracertest::InChild([&] {
                  TracingProcess::Get().lastLines.fill(std::u16string());  // a fresh process
                  return a.Trace(L"next");
              }),
              1);
    std::vector<std::wstring> bodies;
    for (const auto& l : reader.Take()) bodies.push_back(Body(l));
    // "same" appears once because b's copy was a repeat. "next" appears twice, the second time
    // from the child, whose own last line had been cleared.
    EXPECT_EQ(bodies, (std::vector<std::wstring>{L"before collector", L"same", L"next", L"next"}));
}

TEST_F(TracerTest, FullRingReturnsZero) {
    CKVTracer t;
    t.Init((world.root() / "f.txt").wstring().c_str(), 1);
    RingReader reader(L"KVTDATA_TRACER");
    // The ring takes one line fewer than it has slots, so the line after these finds it full.
    for (int i = 0; i < kRingSlots - 1; ++i)
        ASSERT_EQ(t.Trace((L"l" + std::to_wstring(i)).c_str()), 1) << i;
    EXPECT_EQ(t.Trace(L"dropped"), 0);
    EXPECT_EQ(reader.Take().size(), static_cast<size_t>(kRingSlots - 1));
    EXPECT_EQ(t.Trace(L"dropped"), 1) << "written once the ring has room";
}

TEST_F(TracerTest, CheckpointsTraceElapsedSecondsAndClear) {
    // The hook captures this variable by reference, so adding to it moves the tracer's clock
    // without any sleeping.
    uint64_t now = 10000;
    TracingProcess::Get().tickMs = [&] { return now; };
    CKVTracer t;
    t.Init((world.root() / "c.txt").wstring().c_str(), 1);
    RingReader reader(L"KVTDATA_TRACER");
    // Without a tracer there is nowhere to write, and the call returns 0.
    EXPECT_EQ(KVTracer_Time_End(L"x", nullptr), 0);
    KVTracer_Time_Add(L"start");
    now += 1500;
    KVTracer_Time_Add(L"load");
    now += 750;
    KVTracer_Time_Add(L"draw");
    EXPECT_EQ(KVTracer_Time_End(L"done", &t), 1);
    EXPECT_EQ(KVTracer_Time_End(3, nullptr, &t), 1);  // no checkpoints left
    auto lines = reader.Take();
    ASSERT_EQ(lines.size(), 2u);
    // Times count from the first checkpoint, not from the one before: 1500 ms gives 1.500 and a
    // further 750 ms gives 2.250. The first checkpoint shows only its name.
    EXPECT_EQ(Body(lines[0]), L"startload:1.500;draw:2.250;(s)done\n");
    // The earlier call emptied the list and the null text counts as empty, so only the fixed parts
    // remain. Level 3 passes mask 1 because they share the lowest bit.
    EXPECT_EQ(Body(lines[1]), L"(s)\n");
    for (int i = 0; i < kMaxCheckpoints; ++i) ASSERT_EQ(KVTracer_Time_Add(L"n"), 1);
    EXPECT_EQ(KVTracer_Time_Add(L"65th"), 0);
    KVTracer_Time_End(L"", &t);
}

TEST_F(TracerTest, RecorderHeaderRepeatsRawLinesAndCallTraces) {
    testsupport::WriteBytes(world.ConfigPath(), "[KVTDATA_RECODER]\nENABLE=1\nLOG_PATH=" +
                                                    (world.root() / "rec.txt").string() +
                                                    "\nEXCEPT_INF_0=Skip\n");
    CKVRecoder r;
    ASSERT_EQ(r.Init(), 1);
    RingReader reader(L"KVTDATA_RECODER");
    EXPECT_EQ(r.Trace(L"same"), 1);
    EXPECT_EQ(r.Trace(L"same"), 1);  // repeat from the same thread: not written
    // The recorder compares repeats by thread, so the same text from another thread is written
    // again.
    std::thread([&] { r.Trace(L"same"); }).join();
    EXPECT_EQ(r.Trace(L"please skip me"), 1);  // excluded, still 1
    // Trace0 skips the header, the exclusion list and the repeat check: this text contains the
    // excluded word and is still written both times.
    EXPECT_EQ(r.Trace0(L"raw skip\n"), 1);
    EXPECT_EQ(r.Trace0(L"raw skip\n"), 1);
    {
        // The constructor writes the call with its arguments, and each Return method adds a line
        // with its value. Index 4 is shown as Sys5, counted from 1.
        CKVOCXLog call(4, L"Move", L"1,2", &r);
        call.ReturnI(42);
        call.ReturnD(0.5);
        call.ReturnS(L"ok");
    }
    // With a null recorder the calls are accepted and write nothing, which the count of eight
    // lines below confirms.
    CKVOCXLog silent(L"Nothing", L"", nullptr);
    silent.ReturnI(1);
    const auto lines = reader.Take();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], L"[2026/12/08](09:05:03:007)(1) same");
    EXPECT_EQ(lines[1], L"[2026/12/08](09:05:03:007)(2) same");
    EXPECT_EQ(lines[2], L"raw skip\n");
    EXPECT_EQ(lines[3], L"raw skip\n");
    EXPECT_EQ(RecorderBody(lines[4]), L"(Sys5) Move (1,2)\n");
    EXPECT_EQ(RecorderBody(lines[5]), L"(Sys5) Move [42]\n");
    EXPECT_EQ(RecorderBody(lines[6]), L"(Sys5) Move [0.500000]\n");
    EXPECT_EQ(RecorderBody(lines[7]), L"(Sys5) Move [ok]\n");
    EXPECT_EQ(reader.Path(), (world.root() / "rec-20261208.txt").wstring());

    CKVRecoder off;
    ASSERT_EQ(off.Init((world.root() / "off.txt").wstring().c_str(), 0), 1);
    // A recorder with mask 0 still returns 1, where a tracer would return 0, so only the empty
    // ring shows that nothing was written.
    EXPECT_EQ(off.Trace(L"nothing"), 1);
    EXPECT_TRUE(reader.Take().empty());
}

TEST_F(TracerTest, FormattingTracerAndProcessProbes) {
    CKVTracer2 t;
    t.Init((world.root() / "f.txt").wstring().c_str(), 0xFF);
    RingReader reader(L"KVTDATA_TRACER");
    // Here %s takes a wide string, while the standard wide printf functions on Linux expect a
    // narrow one for it.
    EXPECT_EQ(t.Trace(2, L"%s=%d", L"layers", 12), 1);
    const auto lines = reader.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0]), L"layers=12");
    double ws = 0, priv = 0;
    EXPECT_EQ(t.GetProcessMemoryUsage(&ws, &priv), 1);
    EXPECT_GT(ws, 0.0);
    EXPECT_GT(priv, 0.0);
    // Starting at 9 proves that the call really sets both counts to 0.
    unsigned long gdi = 9, user = 9;
    EXPECT_EQ(t.GetGuiResourcesUsage(&gdi, &user), 1);
    EXPECT_EQ(gdi + user, 0u);
}
