#include <Standard_Failure.hxx>

#include <new>

#include "document/SceneNode.h"
#include "document/TextureMapping.h"
#include "document/UvAtlasMapping.h"
#include "view/ViewController.h"

// Surface mode on a part with several curved faces draws the picture through
// the same UV atlas the texture mapping samples the depth grid with, so the
// view shows what will be engraved. One curved face (or none) is drawn on the
// part itself; so is a part whose atlas cannot be made.
TopoDS_Shape BuildAtlasOverlayMesh(const SceneNode& node) {
    try {
        OCC_CATCH_SIGNALS
        if (node.shape.IsNull() || CountNonPlanarFaces(node.shape) <= 1) return TopoDS_Shape();
        UvMesh atlas;
        if (!GenerateUvAtlas(node.shape, node.transform, node.texture, atlas))
            return TopoDS_Shape();
        return atlas.shape;
    } catch (const Standard_Failure&) {
        return TopoDS_Shape();
    } catch (const std::bad_alloc&) {
        return TopoDS_Shape();
    }
}
