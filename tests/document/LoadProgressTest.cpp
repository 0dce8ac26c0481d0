// The load dialog's state without a display: title, bar clamping, the
// cancel confirmation, painting only on the UI thread, and the reader
// progress indicator's percent window and user break.
#include "document/LoadProgress.h"

#include <gtest/gtest.h>

#include <Message_ProgressScope.hxx>

#include <memory>
#include <thread>
#include <vector>

#include "document/LoadDlgProgress.h"
#include "tests/document/DocTestSupport.h"

using namespace doctest;

namespace {

// A window stand-in: counts what it is asked and on which thread.
struct FakeView : ILoadProgressView {
    explicit FakeView(LoadProgress& p) : progress(p) {}
    // Copies the dialog's state at the moment of painting, so a test can tell a value that was
    // only stored from one that was shown.
    void Refresh() override {
        ++refreshes;
        if (std::this_thread::get_id() != uiThread) ++offThreadCalls;
        shownPercent = progress.Percent();
        shownStatus = progress.Status();
    }
    void Pump() override {
        ++pumps;
        if (std::this_thread::get_id() != uiThread) ++offThreadCalls;
    }
    LoadProgress& progress;
    // The thread that builds the view counts as the UI thread, so Open must run on the test's own
    // thread for offThreadCalls to mean anything.
    std::thread::id uiThread = std::this_thread::get_id();
    int refreshes = 0;
    int pumps = 0;
    int offThreadCalls = 0;
    // -1 lies outside the clamped range 0 to 100, so a view that never painted cannot pass for one
    // showing 0.
    int shownPercent = -1;
    std::wstring shownStatus;
};

class LoadProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory captures this fixture, so TearDown has to unset it before the fixture goes
        // away.
        SetLoadProgressViewFactory([this](LoadProgress& p) {
            auto view = std::make_unique<FakeView>(p);
            // The raw pointer is noted before ownership passes to the caller; moving the
            // unique_ptr leaves the view at the same address.
            views.push_back(view.get());
            return view;
        });
    }
    void TearDown() override { SetLoadProgressViewFactory(nullptr); }
    // Valid only after an Open that made a view: back() on an empty vector is undefined.
    FakeView& View() { return *views.back(); }

    std::vector<FakeView*> views;  // owned by their LoadProgress
    PromptRecorder prompts{plat::IDYES};
};

TEST_F(LoadProgressTest, TitleNamesTheFileOrStandsAlone) {
    struct Case {
        const wchar_t* file;
        std::wstring title;
    } cases[] = {
        {L"", LoadResString(45491)},  // no dash without a file name
        {L"/m/part.stp", plat::FormatWin(LoadResString(45492), L"/m/part.stp")},
    };
    for (const Case& c : cases) {
        LoadProgress p(c.file);
        EXPECT_EQ(p.Title(), c.title);
    }
    // The titles above are compared with the same resource they are built from, so this literal is
    // what pins the wording and the %s.
    EXPECT_EQ(Utf8(LoadResString(45492)), "讀取檔案 — %s");
}

TEST_F(LoadProgressTest, OpenShowsPreparingAndTheBarIsClampedUntilClosed) {
    LoadProgress p(L"a.stl");
    p.Open();
    EXPECT_EQ(p.Status(), LoadResString(45493));
    EXPECT_EQ(View().shownStatus, LoadResString(45493));

    // The last two rows go from 100 down to 0: the bar may move backwards, only the range is
    // enforced.
    const struct { int in, shown; } cases[] = {{150, 100}, {-5, 0}, {42, 42}, {100, 100}, {0, 0}};
    for (const auto& c : cases) {
        p.SetProgress(c.in);
        EXPECT_EQ(p.Percent(), c.shown) << c.in;
        EXPECT_EQ(View().shownPercent, c.shown) << "painted at once on the UI thread";
    }

    // 30 differs from the loop's final 0 and from the late 70, so the check below shows which call
    // took effect last.
    p.SetProgress(30);
    p.Close();
    // Only the count is checked, without following the pointer, because the view belongs to the
    // dialog just closed.
    EXPECT_TRUE(views.size() == 1);
    p.SetProgress(70);
    p.SetStatus(L"late");
    EXPECT_EQ(p.Percent(), 30) << "nothing changes once the window is gone";
    EXPECT_NE(p.Status(), L"late");
    EXPECT_TRUE(p.PumpMessages());
}

TEST_F(LoadProgressTest, CancelAsksAndOnlyYesRaisesTheFlag) {
    LoadProgress p(L"a.step");
    p.Open();
    p.SetStatus(L"reading");

    prompts.SetAnswer(plat::IDNO);
    EXPECT_FALSE(p.OnCancel());
    EXPECT_FALSE(p.Cancelled());
    EXPECT_TRUE(p.CancelEnabled());
    EXPECT_EQ(p.Status(), L"reading");
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, LoadResString(45494));
    EXPECT_EQ(prompts.requests[0].flags, unsigned(plat::MB_YESNO | plat::MB_ICONQUESTION));

    prompts.SetAnswer(plat::IDYES);
    EXPECT_TRUE(p.OnCancel());
    EXPECT_TRUE(p.Cancelled());
    EXPECT_FALSE(p.CancelEnabled());
    EXPECT_EQ(p.Status(), LoadResString(45495));
    EXPECT_EQ(View().shownStatus, LoadResString(45495));
    // False from the pump is how a running load learns that it was cancelled.
    EXPECT_FALSE(p.PumpMessages());
    EXPECT_TRUE(p.IsOpen()) << "cancel never closes the dialog";

    EXPECT_TRUE(p.OnCancel());
    // Two requests in total: the one answered No and the one answered Yes.
    EXPECT_EQ(prompts.requests.size(), 2u) << "no second question after a confirmed cancel";
}

TEST_F(LoadProgressTest, OwnCancelQuestionReplacesTheDefault) {
    LoadProgress p(L"", L"Stop the export?");
    p.Open();
    p.OnCancel();
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, L"Stop the export?");
}

TEST_F(LoadProgressTest, AWorkerOnlyStoresAndTheUiThreadPaints) {
    LoadProgress p(L"big.obj");
    p.Open();
    // Taken after Open, which paints by itself, so that any difference comes from the worker.
    const int refreshesBefore = View().refreshes;
    std::thread worker([&] {
        p.SetProgress(55);
        p.SetStatus(L"from the worker");
        EXPECT_TRUE(p.PumpMessages()) << "a worker's pump only reports the flag";
    });
    // The view's counters are plain ints; joining first lets this thread read them without a race.
    worker.join();
    EXPECT_EQ(View().refreshes, refreshesBefore);
    EXPECT_EQ(View().pumps, 0);

    EXPECT_TRUE(p.PumpMessages());
    EXPECT_EQ(View().shownPercent, 55);
    EXPECT_EQ(View().shownStatus, L"from the worker");
    EXPECT_EQ(View().pumps, 1);
    EXPECT_EQ(View().offThreadCalls, 0);
}

TEST_F(LoadProgressTest, WithoutAWindowFactoryTheStateStillWorks) {
    // Undoes SetUp's factory: views stays empty here, so View() must not be called.
    SetLoadProgressViewFactory(nullptr);
    LoadProgress p(L"x.igs");
    p.Open();
    p.SetProgress(12);
    EXPECT_EQ(p.Percent(), 12);
    EXPECT_TRUE(p.PumpMessages());
    EXPECT_TRUE(p.OnCancel());
    EXPECT_FALSE(p.PumpMessages());
}

// --- The reader progress indicator --------------------------------------------------

TEST(LoadDlgProgressTest, MapsTheReaderPositionIntoItsWindow) {
    // The expected percent is lo + (hi - lo) * position, rounded half up: 60 + 20 * 0.024 = 60.48
    // gives 60, while 60 + 20 * 0.025 = 60.5 gives 61.
    const struct {
        int lo, hi;
        double position;
        int percent;
    } cases[] = {
        {60, 80, 0.5, 70},    // the middle of the transfer window
        {10, 75, 0.0, 10},    // start of STL reading
        {10, 75, 1.0, 75},    // its end
        {10, 75, 0.5, 43},    // 42.5 rounds up
        {60, 80, 0.024, 60},  // below half a percent stays
        {60, 80, 0.025, 61},  // half a percent rounds up
    };
    for (const auto& c : cases) {
        // The mapping needs no dialog, hence the null pointer.
        CLoadDlgProgress indicator(nullptr, c.lo, c.hi);
        EXPECT_EQ(indicator.PercentAt(c.position), c.percent)
            << c.lo << ".." << c.hi << " @ " << c.position;
    }
}

TEST_F(LoadProgressTest, IndicatorShowsOnTheBarAndRepaintsOnlyOnChange) {
    LoadProgress p(L"a.step");
    p.Open();
    opencascade::handle<CLoadDlgProgress> indicator = new CLoadDlgProgress(&p, 60, 80);
    {
        // Four steps span the window 60 to 80, so two of them give 60 + 20 * 2/4 = 70.
        Message_ProgressScope scope(indicator->Start(), "transfer", 4);
        scope.Next(2);  // position 0.5
        EXPECT_EQ(indicator->Last(), 70);
        EXPECT_EQ(p.Percent(), 70);
        const int pumps = View().pumps;
        scope.Next(0);  // same position: no repaint, no pump
        EXPECT_EQ(View().pumps, pumps);
        EXPECT_FALSE(indicator->UserBreak());

        // The flag counts at once, before the next Show.
        EXPECT_TRUE(p.OnCancel());
        EXPECT_TRUE(indicator->UserBreak());
        // One more step after the cancel, so Broken is checked once the position has moved again.
        scope.Next(1);
        EXPECT_TRUE(indicator->Broken());
    }
}

}  // namespace
