/*
 * Supplies the host's non-trivial defaults by handing the message box and both analyses to the
 * real platform and driver functions.
 */
#include "replay/ReplayHost.h"

#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/texcore/TexCore.h"
#include "platform/Prompt.h"

int IReplayHost::MessageBox(const std::wstring& text, unsigned flags) {
    return plat::MessageBox(text, flags);
}

int32_t IReplayHost::RunGeomCore(SceneNode& node, const EngravingParams& params,
                                 DxfTextBuffer& buffer, const EngraveProgressFn& progress,
                                 std::atomic<bool>& cancel) {
    // The leading :: selects the free driver function; the bare name would find this member first.
    return ::RunGeomCore(&node, params, &buffer, progress, &cancel, nullptr);
}

int32_t IReplayHost::RunTexCore(SceneNode& node, const EngravingParams& params,
                                DxfTextBuffer& buffer, const EngraveProgressFn& progress,
                                std::atomic<bool>& cancel) {
    // These buffers exist only to satisfy the driver's signature and are dropped on return.
    std::vector<uint8_t> levelMask;
    std::vector<float> cellDepth;
    return ::RunTexCore(&node, params, &buffer, levelMask, cellDepth, progress, nullptr, &cancel);
}
