// One route for every command: the first target that knows an id runs it.
#include "platform/ui/CommandRouter.h"

#include <map>

#include <gtest/gtest.h>

namespace {

// A target that knows a few ids, records what it ran, and can answer an
// update with a state of its own.
struct Target : plat::ICommandTarget {
    // An id listed here is known, and its state is what an update is answered with.
    std::map<uint32_t, plat::CommandState> known;
    // Ids in the order they ran, repeats included.
    std::vector<uint32_t> ran;
    bool OnUpdateCommand(uint32_t id, plat::CommandState& state) override {
        auto it = known.find(id);
        // False means "not mine": the state stays untouched and the router goes on to the next
        // stage.
        if (it == known.end()) return false;
        state = it->second;
        return true;
    }
    bool OnCommand(uint32_t id) override {
        if (!known.count(id)) return false;
        ran.push_back(id);
        return true;
    }
};

// Wires five recording targets to the router's five stages. The tests switch the pane and the
// document on and off through two flags.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda is asked again on each routing, so a test can change the flag after SetUp;
        // null makes the router pass the stage over.
        router.SetStage(plat::RouteStage::Pane, [this]() -> plat::ICommandTarget* {
            return paneFocused ? &pane : nullptr;
        });
        router.SetStage(plat::RouteStage::View, [this] { return &view; });
        router.SetStage(plat::RouteStage::Document,
                        [this]() -> plat::ICommandTarget* { return docOpen ? &doc : nullptr; });
        router.SetStage(plat::RouteStage::Frame, [this] { return &frame; });
        router.SetStage(plat::RouteStage::Application, [this] { return &app; });
        // No target below knows this id, so only this list can enable it.
        router.SetAlwaysEnabled({32873});
        // Known to both pane and document, so whichever ran it shows the order of the route.
        pane.known[57634] = {};
        doc.known[57634] = {};
        plat::CommandState disabled;
        disabled.enabled = false;
        doc.known[32810] = disabled;
        plat::CommandState relabelled;
        relabelled.label = L"Run (resume)";
        view.known[32865] = relabelled;
        plat::CommandState checked;
        checked.checked = true;
        frame.known[133] = checked;
        app.known[57600] = {};
    }
    Target pane, view, doc, frame, app;
    bool paneFocused = false;
    bool docOpen = true;
    plat::CommandRouter router;
};

TEST_F(RouterTest, FirstKnowingTargetRunsTheCommand) {
    EXPECT_TRUE(router.Execute(57634));
    EXPECT_EQ(doc.ran, std::vector<uint32_t>{57634});
    paneFocused = true;
    EXPECT_TRUE(router.Execute(57634));
    EXPECT_EQ(pane.ran, std::vector<uint32_t>{57634}) << "the focused pane comes first";
    // "Pass on to the main window" starts past the pane.
    EXPECT_TRUE(router.Execute(57634, /*fromMainWindow=*/true));
    // One run from the first call, while the pane had no focus, and one from the call that skipped
    // the pane.
    EXPECT_EQ(doc.ran.size(), 2u);
    EXPECT_EQ(router.TargetOf(57634), plat::RouteStage::Pane);
    EXPECT_EQ(router.TargetOf(57634, true), plat::RouteStage::Document);
    // Only the last stage knows this id, so the command falls through all the others.
    EXPECT_TRUE(router.Execute(57600));
    EXPECT_EQ(app.ran, std::vector<uint32_t>{57600});
}

TEST_F(RouterTest, UpdatesFollowTheSameRoute) {
    // The document knows this id and answers "disabled" itself, unlike an id without a target.
    EXPECT_FALSE(router.Query(32810).enabled) << "the document's own rule";
    EXPECT_EQ(router.Query(32865).label, L"Run (resume)");
    EXPECT_EQ(router.Query(133).checked, true);
    // A state that sets only the check mark leaves the label without a value.
    EXPECT_FALSE(router.Query(133).label.has_value());
    // Without a document its commands have no target: disabled.
    docOpen = false;
    // The pane has no focus either, so neither target that knows the id can be reached.
    EXPECT_FALSE(router.Query(57634).enabled);
    EXPECT_FALSE(router.Execute(57634));
    EXPECT_FALSE(router.TargetOf(57634).has_value());
}

TEST_F(RouterTest, UnknownIdsAreDisabledExceptTheAlwaysEnabled) {
    EXPECT_FALSE(router.Query(40000).enabled);
    EXPECT_FALSE(router.Execute(40000));
    EXPECT_TRUE(router.Query(32873).enabled);
    // Being always enabled settles only that; no check state is made up for it.
    EXPECT_FALSE(router.Query(32873).checked.has_value());
}

}  // namespace
