#pragma once
// Model files come from anywhere: each fuzz target hands its input to the
// Import command's own function as a file of one format. The process is set
// up as the program sets itself up (OCCT's signal handlers turn a crash
// inside the kernel into an exception the import catches); the sewing offer
// is accepted so the sewing runs too, the large-STL question declined.
#include <OSD.hxx>

#include <cstddef>
#include <cstdint>

#include "document/FiniteGeometry.h"
#include "document/ModelImport.h"
#include "document/SceneModel.h"
#include "log/OrvoLogService.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "tests/fuzz/FuzzInputFile.h"

namespace fuzzsupport {

inline void SetUpModelImport() {
    OSD::SetSignal(Standard_False);
    OrvoLogService::Instance().SuspendFileSinks();
    plat::SetPromptAnswerer([](const plat::PromptRequest& request) {
        if ((request.flags & plat::MB_TYPEMASK) == plat::MB_YESNO &&
            (request.flags & plat::MB_DEFBUTTON2) == 0)
            return int(plat::IDYES);
        return plat::DefaultUnattendedAnswer(request.flags);
    });
}

inline int ImportModelBytes(const uint8_t* data, size_t size, const char* ext) {
    const auto path = FuzzInputFile(data, size, ext);
    SceneModel scene;
    const size_t before = scene.nodes.size();
    if (!ImportModelIntoScene(scene, plat::FromPath(path)) && scene.nodes.size() != before)
        __builtin_trap();  // a failed import adds nothing
    for (const SceneNode& node : scene.nodes)
        if (!ShapeCoordinatesFinite(node.shape)) __builtin_trap();  // no part without a box
    return 0;
}

}  // namespace fuzzsupport
