/*
 * Looks up rows of the command table by id, wire name or shown text, and takes a row's reply
 * time-out and shown text from it.
 */
#include "job/ControllerCommands.h"

#include <algorithm>

const ControllerCommand& ControllerCommandFor(ControllerCommandId id) {
    for (const ControllerCommand& c : kControllerCommands)
        if (c.id == id) return c;
    // Every id has a row (the table test walks them all).
    return kControllerCommands[0];
}

const ControllerCommand* FindControllerCommand(std::string_view wire) {
    for (const ControllerCommand& c : kControllerCommands)
        if (c.wire == wire) return &c;
    return nullptr;
}

const ControllerCommand* ControllerCommandShownAs(std::wstring_view shown) {
    for (const ControllerCommand& c : kControllerCommands) {
        if (shown.starts_with(c.shownPrefix)) return &c;
        // Lets a plain "E" through for the row whose prefix is "E[]"; the sizes are compared first
        // because std::equal reads as many wire characters as the shown text has.
        if (c.bareNameShown && shown.size() == c.wire.size() &&
            std::equal(shown.begin(), shown.end(), c.wire.begin()))
            return &c;
    }
    return nullptr;
}

int32_t ReplyTimeoutMs(const ControllerCommand& command, int32_t moveTimeoutMs,
                       int32_t markTimeoutMs) {
    switch (command.timeout) {
        case ReplyTimeout::Move:
            return moveTimeoutMs;
        case ReplyTimeout::Mark:
            return markTimeoutMs;
        case ReplyTimeout::Fixed:
            break;
    }
    // Fixed rows end here: DEL_OBJ gives 3000 whatever the two arguments are.
    return command.fixedMs;
}

std::string ShownCommand(const ControllerCommand& command, std::string_view param) {
    return std::string(command.wire) + "[" + std::string(param) + "]";
}
