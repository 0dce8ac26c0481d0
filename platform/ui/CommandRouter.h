#pragma once
// One route for every command id, whether it comes from the ribbon, a menu,
// an accelerator or a replayed step: the focused pane, then the active view,
// the active document, the frame and last the application. The first target
// that knows the id runs it; update queries (enable, check, label) follow the
// same order. An id that no target knows is disabled, except the few the
// owner marks as always enabled (menu buttons that only open a list).
//
// No wx here: the targets are plain interfaces, so the route can be tested
// without a display. UI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace plat {

// What an update query answers for one command.
struct CommandState {
    bool enabled = true;
    std::optional<bool> checked;        // check or radio mark; none = not a check item
    std::optional<std::wstring> label;  // a new caption; none = keep it
};

// A receiver of commands. Both calls answer false for ids it does not handle.
class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    // Fills `state` (it arrives enabled, unchecked, unlabelled) and answers
    // true when the id is one of this target's.
    virtual bool OnUpdateCommand(uint32_t /*id*/, CommandState& /*state*/) { return false; }
    // Runs the command; true when the id is one of this target's.
    virtual bool OnCommand(uint32_t /*id*/) { return false; }
};

enum class RouteStage { Pane = 0, View, Document, Frame, Application };
inline constexpr size_t kRouteStageCount = 5;

class CommandRouter {
public:
    // Gives the current target of a stage (may answer null: no such target
    // now, e.g. no focused pane or no open document).
    using TargetFn = std::function<ICommandTarget*()>;

    void SetStage(RouteStage stage, TargetFn target);
    void SetAlwaysEnabled(std::set<uint32_t> ids) { alwaysEnabled_ = std::move(ids); }

    // Runs `id` on the first target that handles it. `fromMainWindow` starts
    // past the pane: a pane's "pass on to the main window" and commands sent
    // to the frame itself. False when nobody handled it.
    bool Execute(uint32_t id, bool fromMainWindow = false) const;
    // The state of `id` from the target that would run it; disabled when
    // none would (unless always enabled).
    CommandState Query(uint32_t id, bool fromMainWindow = false) const;
    // The stage whose target would run `id` now, if any.
    std::optional<RouteStage> TargetOf(uint32_t id, bool fromMainWindow = false) const;

private:
    std::array<TargetFn, kRouteStageCount> stages_;
    std::set<uint32_t> alwaysEnabled_;
};

}  // namespace plat
