// The controller's command table: every row is reachable by its wire name
// and its id, a shown text names the right row whatever the order, and the
// reply time-outs follow the connection where they should.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "job/ControllerCommands.h"
#include "job/MachinePolicy.h"
#include "log/ResString.h"
#include "platform/Text.h"

TEST(ControllerCommands, EveryRowIsFoundByItsWireNameAndItsId) {
    std::set<std::string_view> wires;
    std::set<ControllerCommandId> ids;
    for (const ControllerCommand& row : kControllerCommands) {
        SCOPED_TRACE(std::string(row.wire));
        EXPECT_TRUE(wires.insert(row.wire).second) << "wire name twice";
        EXPECT_TRUE(ids.insert(row.id).second) << "id twice";
        EXPECT_EQ(FindControllerCommand(row.wire), &row);
        EXPECT_EQ(&ControllerCommandFor(row.id), &row);
        // The text shown for a command sent with a parameter names its own row.
        const std::wstring shown = plat::Utf8ToWide(ShownCommand(row, ""));
        EXPECT_EQ(ControllerCommandShownAs(shown), &row) << plat::WideToUtf8(shown);
    }
    EXPECT_EQ(FindControllerCommand("QUERY"), nullptr);
    EXPECT_EQ(FindControllerCommand(""), nullptr);
}

TEST(ControllerCommands, NoEarlierShownPrefixBeginsALaterOne) {
    // Matching takes the first row whose prefix starts the text: a shorter
    // prefix ahead of a longer one would take the longer one's texts.
    for (size_t i = 0; i < std::size(kControllerCommands); ++i)
        for (size_t j = i + 1; j < std::size(kControllerCommands); ++j)
            EXPECT_FALSE(
                kControllerCommands[j].shownPrefix.starts_with(kControllerCommands[i].shownPrefix))
                << kControllerCommands[i].wire << " is ahead of " << kControllerCommands[j].wire;
}

TEST(ControllerCommands, ShownTextsNameTheirCommand) {
    struct Case {
        const wchar_t* shown;
        uint32_t textId;
    };
    const Case cases[] = {
        {L"ADD_LOGO_BYNAME[C:\\...\\a.dxf:WORKLOGO:0]", 44028},  // not the shorter ADD_LOGO
        {L"ADD_LOGO[x]", 44029},
        {L"END[]", 44027},  // not E[]
        {L"E[]", 44030},
        {L"E", 44030},                    // the bare name of E[] names it too
        {L"END", kUnknownCommandTextId},  // only E[] is named by its bare name
        {L"EX[]", kUnknownCommandTextId},
        {L"MOVE_TO[X=1.0000,Y=2.0000,Z=3.0000:0]", 44026},
        {L"FILE[/jobs/base.kqm]", 44031},
        {L"OBJ_OFFSET[0.1000,0.2000]", 44033},
        {L"G_MARK_PEN[2]", 44034},
        {L"GRAPHIC_NAME[WORKLOGO]", 44032},
        {L"DEL_OBJ[WORKLOGO]", 44035},
        {L"", kUnknownCommandTextId},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandDisplayName(c.shown), LoadResString(c.textId))
            << plat::WideToUtf8(c.shown);
}

TEST(ControllerCommands, ReplyTimeOutsFollowTheConnectionWhereTheyShould) {
    constexpr int32_t kMoveMs = 30000, kMarkMs = 120000;
    struct Case {
        ControllerCommandId id;
        int32_t ms;
    };
    const Case cases[] = {
        {ControllerCommandId::DeleteObject, 3000},
        {ControllerCommandId::AddLogoByName, 5000},
        {ControllerCommandId::MarkPen, 1000},
        {ControllerCommandId::MoveTo, kMoveMs},  // the stage may travel far
        {ControllerCommandId::GraphicName, 1000},
        {ControllerCommandId::ObjectOffset, 1000},
        {ControllerCommandId::Execute, 5000},
        {ControllerCommandId::End, kMarkMs},  // the whole mark
        {ControllerCommandId::File, 5000},
    };
    for (const Case& c : cases) {
        const ControllerCommand& row = ControllerCommandFor(c.id);
        EXPECT_EQ(ReplyTimeoutMs(row, kMoveMs, kMarkMs), c.ms) << row.wire;
    }
}
