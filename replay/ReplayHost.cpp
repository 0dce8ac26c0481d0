#include "replay/ReplayHost.h"

#include "engraving/geomcore/GeomCoreDriver.h"
#include "platform/Prompt.h"

int IReplayHost::MessageBox(const std::wstring& text, unsigned flags) {
    return plat::MessageBox(text, flags);
}

int32_t IReplayHost::RunGeomCore(SceneNode& node, const EngravingParams& params,
                                 DxfTextBuffer& buffer, const EngraveProgressFn& progress,
                                 std::atomic<bool>& cancel) {
    return ::RunGeomCore(&node, params, &buffer, progress, &cancel, nullptr);
}
