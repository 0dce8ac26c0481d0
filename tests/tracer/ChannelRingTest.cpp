/*
 * Checks the ring of text lines that carries traces from a writer to the collector, using a ring
 * in this test's own memory. ToRingText cuts a text to what one slot takes, RingWrite moves
 * writeIndex on, and RingTakeOne copies out the next line and moves readIndex on. A zeroed ring
 * refuses writes until RingInitIfFresh or RingReset sets the indexes to 1 and 0, which is the
 * empty state. The last two tests plant bad indexes, unterminated slots and random bytes, because
 * a reader must stay in bounds whatever the ring holds.
 */
#include "tracer/ChannelRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "platform/Text.h"

using namespace tracer;

namespace {

// Zeroed memory is a ring nobody has set up yet: both indexes are 0, which differs from the empty
// state of 1 and 0.
std::unique_ptr<ChannelRing> FreshRing() {
    auto ring = std::make_unique<ChannelRing>();
    std::memset(ring.get(), 0, sizeof(ChannelRing));
    return ring;
}

}  // namespace

TEST(ChannelRing, TextsAreCutInUtf16UnitsWithoutSplittingAPair) {
    const std::wstring pair = L"\U0001F600";  // two UTF-16 units
    struct Case {
        const char* what;
        std::wstring text;
        size_t units;
        bool cutWithLineFeed;
    } cases[] = {
        {"259 units are kept", std::wstring(259, L'a'), 259, false},
        {"260 units are cut", std::wstring(260, L'a'), 259, true},
        {"300 units are cut to 258 and a line feed", std::wstring(300, L'b'), 259, true},
        // 257 'c' + a pair: units 258 and 259 are the pair, the cut would split it.
        {"a pair at the cut is left out whole", std::wstring(257, L'c') + pair + L"zz", 258, true},
        {"pairs count as two units",
         [&] {
             // 65 pairs and 130 letters are 260 UTF-16 units but only 195 wchar_t where that type
             // has 32 bits, so a length counted in wchar_t would miss the cut.
             std::wstring t;
             for (int i = 0; i < 65; ++i) t += pair;
             return t + std::wstring(130, L'd');
         }(),
         259, true},
    };
    for (const Case& c : cases) {
        const std::u16string r = ToRingText(std::wstring_view(c.text));
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.size(), c.units);
        EXPECT_EQ(!r.empty() && r.back() == u'\n', c.cutWithLineFeed);
        EXPECT_FALSE(r.size() >= 2 && r[r.size() - 2] >= 0xD800 && r[r.size() - 2] <= 0xDBFF &&
                     r.back() == u'\n')
            << "a high surrogate without its partner";
    }
    // 258 units: the pair is the last two; the cut text keeps 258 units, not half a pair.
    const std::u16string keep = ToRingText(std::wstring(256, L'e') + pair + L"x" + L"yyy");
    // The text has 262 units: 258 stay and the line feed makes 259, so the pair at 256 and 257
    // survives.
    EXPECT_EQ(keep.size(), 259u);
    EXPECT_EQ(keep[256], 0xD83D);
    EXPECT_EQ(keep[257], 0xDE00);
}

TEST(ChannelRing, FullRingDropsTheLineAndFlowsAgainAfterADrain) {
    auto ring = FreshRing();
    RingInitIfFresh(*ring);
    // The indexes of an empty ring are already one apart, so it takes one line fewer than it has
    // slots.
    for (int i = 0; i < kRingSlots - 1; ++i) ASSERT_TRUE(RingWrite(*ring, u"line")) << i;
    EXPECT_EQ(RingFreeSlots(*ring), 0);
    EXPECT_FALSE(RingWrite(*ring, u"dropped"));
    std::u16string out;
    int drained = 0;
    while (RingTakeOne(*ring, out)) ++drained;
    EXPECT_EQ(drained, kRingSlots - 1);
    EXPECT_TRUE(RingWrite(*ring, u"flows"));
    ASSERT_TRUE(RingTakeOne(*ring, out));
    EXPECT_EQ(out, u"flows");
}

TEST(ChannelRing, CollectorInitialisesOnlyAFreshRing) {
    auto fresh = FreshRing();
    EXPECT_FALSE(RingWrite(*fresh, u"x")) << "nothing can be written before a reset";
    RingInitIfFresh(*fresh);
    EXPECT_EQ(fresh->writeIndex, 1);
    EXPECT_EQ(fresh->readIndex, 0);

    auto used = FreshRing();
    RingReset(*used);
    RingWrite(*used, u"a");
    RingWrite(*used, u"b");
    RingInitIfFresh(*used);  // the writer was first: its lines stay
    EXPECT_EQ(used->writeIndex, 3);
    EXPECT_EQ(used->readIndex, 0);
}

TEST(ChannelRing, ForeignIndexesAndSlotsWithoutNulAreHarmless) {
    auto ring = FreshRing();
    ring->writeIndex = 9000;
    ring->readIndex = 12;
    std::u16string out;
    EXPECT_FALSE(RingTakeOne(*ring, out));
    EXPECT_EQ(ring->writeIndex, 1) << "an index out of range resets the ring";
    EXPECT_EQ(ring->readIndex, 0);

    auto full = FreshRing();
    RingReset(*full);
    for (auto& u : full->lines[1]) u = u'z';  // no NUL anywhere in the slot
    // With readIndex still 0 this makes slot 1 the one waiting line.
    full->writeIndex = 2;
    ASSERT_TRUE(RingTakeOne(*full, out));
    EXPECT_EQ(out.size(), 259u);
}

TEST(ChannelRing, RandomBytesNeverReadOutOfBounds) {
    auto ring = FreshRing();
    std::mt19937 rng(7);
    auto* bytes = reinterpret_cast<uint8_t*>(ring.get());
    for (size_t i = 0; i < sizeof(ChannelRing); ++i) bytes[i] = static_cast<uint8_t>(rng());
    std::u16string out;
    // The bound of 20000 ends the loop even if random indexes never meet.
    int n = 0;
    while (RingTakeOne(*ring, out) && n < 20000) ++n;
    EXPECT_LT(n, kRingSlots);
    EXPECT_LE(SlotText(ring->currentPath).size(), 259u);
    EXPECT_GE(RingFreeSlots(*ring), 0);
}
