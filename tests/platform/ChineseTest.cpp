/*
 * Checks that plat::HantToHans turns traditional Chinese into simplified and leaves other text as
 * it is, first call by call and then from eight threads at once, against one shared table of
 * pairs.
 */
#include "platform/Chinese.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct HansCase {
    const wchar_t* traditional;
    const wchar_t* simplified;
};

const HansCase kCases[] = {
    {L"\u6F22\u5B57", L"\u6C49\u5B57"},                        // 漢字 -> 汉字
    {L"\u570B\u8A9E", L"\u56FD\u8BED"},                        // 國語 -> 国语
    {L"\u96FB\u8166 PC-1", L"\u7535\u8111 PC-1"},              // 電腦 -> 电脑, Latin kept
    {L"\u5B78\u7FD2\U0001F600!", L"\u5B66\u4E60\U0001F600!"},  // 學習 + emoji outside the BMP
    {L"\u6C49\u5B57", L"\u6C49\u5B57"},                        // already simplified
    {L"", L""},
};

TEST(Chinese, HantToHans) {
    for (const HansCase& c : kCases) EXPECT_EQ(plat::HantToHans(c.traditional), c.simplified);
}

TEST(Chinese, ConcurrentCallsGiveTheSameResults) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                // Uses the first four rows, with each thread starting at another offset, so
                // different texts are converted at the same moment.
                const HansCase& c = kCases[(t + i) % 4];
                // Each thread counts in its own element, so no lock is needed; the counts are read
                // after the joins.
                if (plat::HantToHans(c.traditional) != c.simplified) ++wrong[t];
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
