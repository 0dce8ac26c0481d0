#include "replay/state/ReplayEngine.h"

#include <gtest/gtest.h>

namespace {

struct TestEngine : ReplayEngine {};

TEST(ReplayEngine, RemapsOnlyTheExactRecordedPath) {
    TestEngine engine;
    engine.AddPathRemap(L"C:\\jobs\\Ring.slc", L"/home/op/jobs/Ring.slc");

    EXPECT_EQ(engine.RemapPath(L"C:\\jobs\\Ring.slc"), L"/home/op/jobs/Ring.slc");
    // Letter case counts: a path that differs only in case is not remapped.
    EXPECT_EQ(engine.RemapPath(L"c:\\jobs\\ring.slc"), L"c:\\jobs\\ring.slc");
    EXPECT_EQ(engine.RemapPath(L"C:\\jobs"), L"C:\\jobs");
    EXPECT_EQ(engine.RemapPath(L""), L"");
}

TEST(ReplayEngine, ALaterPairReplacesTheEarlierOne) {
    TestEngine engine;
    engine.AddPathRemap(L"D:\\out", L"/tmp/a");
    engine.AddPathRemap(L"D:\\out", L"/tmp/b");
    engine.AddPathRemap(L"D:\\kqm\\base.kqm", L"/srv/base.kqm");

    EXPECT_EQ(engine.RemapPath(L"D:\\out"), L"/tmp/b");
    const auto table = engine.PathRemaps();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(L"D:\\out"), L"/tmp/b");
}

TEST(ReplayEngine, TheProcessEngineStartsWithNoStop) {
    ReplayEngine& engine = ReplayEngine::Instance();
    EXPECT_EQ(&engine, &ReplayEngine::Instance());
    EXPECT_EQ(engine.stopReason.load(), ReplayNone);
    EXPECT_FALSE(engine.stopRequested.load());
    EXPECT_FALSE(engine.unattended);
}

}  // namespace
