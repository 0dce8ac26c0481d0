/*
 * Walks the stages in enum order, fetching each target anew on every call; Execute asks OnCommand
 * but Query and TargetOf ask OnUpdateCommand, so a target must claim the same ids in both for them
 * to agree.
 */
#include "platform/ui/CommandRouter.h"

namespace plat {

void CommandRouter::SetStage(RouteStage stage, TargetFn target) {
    stages_[static_cast<size_t>(stage)] = std::move(target);
}

bool CommandRouter::Execute(uint32_t id, bool fromMainWindow) const {
    // Index 1 is View: a main-window call never fetches the pane.
    for (size_t s = fromMainWindow ? 1 : 0; s < kRouteStageCount; ++s) {
        ICommandTarget* target = stages_[s] ? stages_[s]() : nullptr;
        if (target && target->OnCommand(id)) return true;
    }
    return false;
}

CommandState CommandRouter::Query(uint32_t id, bool fromMainWindow) const {
    for (size_t s = fromMainWindow ? 1 : 0; s < kRouteStageCount; ++s) {
        ICommandTarget* target = stages_[s] ? stages_[s]() : nullptr;
        // Made anew for each stage, so nothing a declining target wrote reaches the next one.
        CommandState state;
        if (target && target->OnUpdateCommand(id, state)) return state;
    }
    CommandState none;
    none.enabled = alwaysEnabled_.count(id) > 0;
    return none;
}

std::optional<RouteStage> CommandRouter::TargetOf(uint32_t id, bool fromMainWindow) const {
    for (size_t s = fromMainWindow ? 1 : 0; s < kRouteStageCount; ++s) {
        ICommandTarget* target = stages_[s] ? stages_[s]() : nullptr;
        CommandState state;
        if (target && target->OnUpdateCommand(id, state)) return static_cast<RouteStage>(s);
    }
    return std::nullopt;
}

}  // namespace plat
