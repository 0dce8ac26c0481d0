#include "view/ViewController.h"

// Surface mode on a part with several curved faces draws the picture through
// a UV atlas of the part. The atlas is made by the texture mapping, which
// this build does not have yet: no atlas, so the part shows the picture on
// its own object (the path a failed atlas takes).
TopoDS_Shape BuildAtlasOverlayMesh(const SceneNode& node) {
    (void)node;
    return TopoDS_Shape();
}
