// A whole project file (.slc): the archive, its manifest, recipes and geometry.
#include <OSD.hxx>

#include <cstddef>
#include <cstdint>

#include "document/FiniteGeometry.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/SlcFile.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OSD::SetSignal(Standard_False);
    OrvoLogService::Instance().SuspendFileSinks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzsupport::FuzzInputFile(data, size, ".slc");
    COrvoVuvezaDoc doc;
    (void)LoadSlcFile(doc, plat::FromPath(path));
    // No part reaches the scene with a NaN or infinite coordinate or placement.
    if (const SceneModel* scene = doc.Scene()) {
        for (const SceneNode& node : scene->nodes) {
            if (!ShapeCoordinatesFinite(node.shape)) __builtin_trap();
            // No opened project nests deeper than a scene may.
            if (scene->DepthOf(node.id) > kMaxSceneDepth) __builtin_trap();
            for (int row = 1; row <= 3; ++row)
                for (int col = 1; col <= 4; ++col)
                    if (!plat::WithinSceneLimit(node.transform.Value(row, col))) __builtin_trap();
        }
    }
    return 0;
}
