#pragma once
// The marking controller's commands in one table: the name each goes on the
// wire under, how the text shown for it (the command with its bracketed
// parameter) starts, how long its reply may take and the words the operator
// reads for it in a question. The region sequence, the base document, the
// move and END waits and the questions all read it, so a command's name and
// time-out are written once.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <string_view>

enum class ControllerCommandId {
    DeleteObject,   // removes the previous region's graphic
    AddLogoByName,  // loads a region file as the graphic
    AddLogo,        // never sent by a run; its name is still told apart
    MarkPen,        // the pen the graphic is marked with
    MoveTo,         // moves the stage
    GraphicName,    // selects the graphic for the offset
    ObjectOffset,   // shifts the graphic by the region's centre offset
    Execute,        // converts the graphic; answered twice
    End,            // marks the converted graphic
    File,           // opens the base document
};

// Where a reply's time-out comes from.
enum class ReplyTimeout {
    Fixed,  // the row's own fixedMs
    Move,   // the connection's move time-out
    Mark,   // the connection's mark time-out
};

struct ControllerCommand {
    ControllerCommandId id;
    std::string_view wire;          // the name before "[" on the wire
    std::wstring_view shownPrefix;  // a shown text that starts so names this command
    bool bareNameShown;             // the wire name alone names it too
    ReplyTimeout timeout;
    int32_t fixedMs;  // ms, for ReplyTimeout::Fixed
    uint32_t textId;  // string resource: the command as the operator knows it
};

// Shown texts are matched in this order, so a name comes before any shorter
// name it starts with ("ADD_LOGO_BYNAME" before "ADD_LOGO"); "E[]" keeps its
// brackets so that it does not take "END[]".
// clang-format off
inline constexpr ControllerCommand kControllerCommands[] = {
    // id                                wire               shown prefix        bare   reply time-out       ms    text
    {ControllerCommandId::DeleteObject,  "DEL_OBJ",         L"DEL_OBJ",         false, ReplyTimeout::Fixed, 3000, 44035},
    {ControllerCommandId::AddLogoByName, "ADD_LOGO_BYNAME", L"ADD_LOGO_BYNAME", false, ReplyTimeout::Fixed, 5000, 44028},
    {ControllerCommandId::AddLogo,       "ADD_LOGO",        L"ADD_LOGO",        false, ReplyTimeout::Fixed, 5000, 44029},
    {ControllerCommandId::MarkPen,       "G_MARK_PEN",      L"G_MARK_PEN",      false, ReplyTimeout::Fixed, 1000, 44034},
    {ControllerCommandId::MoveTo,        "MOVE_TO",         L"MOVE_TO",         false, ReplyTimeout::Move,  0,    44026},
    {ControllerCommandId::GraphicName,   "GRAPHIC_NAME",    L"GRAPHIC_NAME",    false, ReplyTimeout::Fixed, 1000, 44032},
    {ControllerCommandId::ObjectOffset,  "OBJ_OFFSET",      L"OBJ_OFFSET",      false, ReplyTimeout::Fixed, 1000, 44033},
    {ControllerCommandId::Execute,       "E",               L"E[]",             true,  ReplyTimeout::Fixed, 5000, 44030},
    {ControllerCommandId::End,           "END",             L"END[]",           false, ReplyTimeout::Mark,  0,    44027},
    {ControllerCommandId::File,          "FILE",            L"FILE",            false, ReplyTimeout::Fixed, 5000, 44031},
};
// clang-format on

// String resource for a shown text that names none of the commands.
inline constexpr uint32_t kUnknownCommandTextId = 44036;

const ControllerCommand& ControllerCommandFor(ControllerCommandId id);
// The row sent under this wire name; null for none.
const ControllerCommand* FindControllerCommand(std::string_view wire);
// The first row whose shown prefix starts the text; null for none.
const ControllerCommand* ControllerCommandShownAs(std::wstring_view shown);
// ms; the connection's time-outs for the rows that follow them.
int32_t ReplyTimeoutMs(const ControllerCommand& command, int32_t moveTimeoutMs,
                       int32_t markTimeoutMs);
// "NAME[param]", the text the controller echoes and the operator is shown.
std::string ShownCommand(const ControllerCommand& command, std::string_view param);
