// BuildSourceIdentity: reads the scene's parts (world boxes rounded to
// micrometres, ids, triangulation sizes, recipe ids), its recipes and its
// assignments into one 64-bit hash. The only OCCT user of the toolkit.
#include "engraving/toolkit/SourceIdentity.h"

#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>

#include "document/HoledPlaneMesher.h"
#include "document/RecipeCollection.h"
#include "document/RecipeRecord.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// FNV-1a 64 with a second multiplier for the separator markers, so a marker
// byte never hashes like the same byte inside a text.
class GeomHasher {
public:
    void Byte(uint8_t b) { h_ = (h_ ^ b) * 0x100000001b3ULL; }
    void Bytes(std::string_view s) {
        for (unsigned char c : s) Byte(c);
    }
    void Int64(int64_t v) {
        const uint64_t u = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(u >> (8 * i)));
    }
    void Separator(uint8_t s) { h_ = (h_ ^ s) * 0x1efac7090aef4a21ULL; }
    uint64_t Value() const { return h_; }

private:
    uint64_t h_ = 0xcbf29ce484222325ULL;
};

// Simple per-character case mapping; paths compare case-insensitively.
std::wstring LowerPath(std::wstring_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (wchar_t c : s) out.push_back(static_cast<wchar_t>(u_tolower(static_cast<UChar32>(c))));
    return out;
}

// Absolute form with "." and ".." resolved (symbolic links are not followed);
// empty when it cannot be made.
std::wstring FullPath(const std::wstring& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(plat::ToPath(path), ec);
    if (ec || abs.empty()) return {};
    return plat::FromPath(abs.lexically_normal());
}

// v mm as whole micrometres, rounded half away from zero; values beyond the
// 64-bit range (open boxes) saturate instead of being undefined.
int64_t Micrometres(double v) {
    const double um = v * 1000.0;
    if (std::isnan(um)) return 0;
    if (um >= 9.2e18) return INT64_MAX;
    if (um <= -9.2e18) return INT64_MIN;
    return std::llround(um);
}

// Sum of the node counts of every face occurrence that has a triangulation.
int64_t TriangulationNodes(const TopoDS_Shape& shape) {
    int64_t n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!tri.IsNull()) n += tri->NbNodes();
    }
    return n;
}

// A placement that leaves every point where it is. A project read back
// brings even an unmoved part's placement as a plain matrix, whose form is
// no longer the identity although its values are.
bool MovesNothing(const gp_Trsf& placement) {
    if (placement.Form() == gp_Identity) return true;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (placement.Value(r, c) != (r == c ? 1.0 : 0.0)) return false;
    return true;
}

bool HasTriangulation(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        if (!BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull()) return true;
    }
    return false;
}

// The shape whose box and mesh size stand for the part. An unmoved part is
// its own shape, which the view, the texture code and the loaders mesh in
// place at 0.1 mm / 0.5 rad whenever they first need it: a shape that has
// no mesh yet is counted on a copy meshed the same way, so the identity
// does not depend on whether that happened before it was built. The
// scene's shape itself is never meshed here. A moved part is counted on its
// placed copy, as always.
TopoDS_Shape ShapeForIdentity(const SceneNode& node) {
    if (!MovesNothing(node.transform)) return BuildWorldShape(node);
    const TopoDS_Shape& shape = node.shape;
    try {
        OCC_CATCH_SIGNALS
        if (HasTriangulation(shape) || !TopExp_Explorer(shape, TopAbs_FACE).More()) return shape;
        BRepBuilderAPI_Copy copy(shape, Standard_True, Standard_False);
        if (!copy.IsDone()) return shape;
        TopoDS_Shape meshed = copy.Shape();
        MeshShapeWithHoledPlanesApart(meshed, 0.1, 0.5);
        return meshed;
    } catch (const Standard_Failure&) {
        return shape;
    } catch (const std::bad_alloc&) {
        return shape;
    }
}

}  // namespace

SourceIdentity BuildSourceIdentity(const SceneModel& scene, const std::wstring& nativePath,
                                   const std::wstring& displayName) {
    SourceIdentity id;
    id.kind = nativePath.empty() ? "import" : "native";
    if (!nativePath.empty()) {
        id.doc_path = plat::WideToUtf8(nativePath);
        const std::wstring full = FullPath(nativePath);
        if (!full.empty()) id.doc_path_norm = plat::WideToUtf8(LowerPath(full));
    }
    if (!displayName.empty()) id.display_name = plat::WideToUtf8(displayName);

    GeomHasher h;
    Bnd_Box world;
    for (const SceneNode& node : scene.nodes) {  // storage order, not tree order
        if (!node.IsPart() || node.shape.IsNull()) continue;
        const TopoDS_Shape shape = ShapeForIdentity(node);

        const Bnd_Box box = ShapeFastBox(shape);
        if (!box.IsVoid()) {
            double v[6];
            box.Get(v[0], v[1], v[2], v[3], v[4], v[5]);
            for (double x : v) h.Int64(Micrometres(x));
            world.Add(box);
        }

        int64_t n = 0;
        try {
            OCC_CATCH_SIGNALS
            n = TriangulationNodes(shape);
        } catch (const Standard_Failure&) {
            n = 0;
        }
        id.vertex_count_total += n;

        h.Int64(static_cast<int64_t>(node.id));
        h.Int64(n);
        h.Bytes(plat::WideToUtf8(node.mfgRecipeId));
        h.Separator(0xff);
        ++id.node_count;
    }

    h.Bytes("|R|");
    for (const auto& [name, recipe] : scene.recipes.recipes) {
        h.Bytes(name);
        h.Separator(0xfe);
        h.Bytes(RecipeToJson(recipe));
        h.Separator(0xfd);
    }
    h.Bytes("|A|");
    for (const auto& [key, value] : scene.recipes.assignments) {
        h.Bytes(key);
        h.Separator(0xfe);
        h.Bytes(value);
        h.Separator(0xfd);
    }

    if (!world.IsVoid()) {
        double* b = id.bbox_world_mm;
        world.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    id.geom_hash = plat::CFormat("%016llx", static_cast<unsigned long long>(h.Value()));
    return id;
}

bool SourceIdentityMatches(const SourceIdentity& stored, const SourceIdentity& now) {
    if (stored.geom_hash.empty() || now.geom_hash.empty() || stored.geom_hash != now.geom_hash)
        return false;
    if (!stored.doc_path_norm.empty() && !now.doc_path_norm.empty())
        return stored.doc_path_norm == now.doc_path_norm;
    return stored.node_count == now.node_count;
}
