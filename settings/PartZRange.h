#pragma once
// The world Z range of a part as the texture-mode slicing rows show it: the
// cached box of its shape carried by its placement. The last measurement is
// kept with the identity of the shape (TShape and Location) and the twelve
// placement values (3x3 linear part with the scale factor, row by row, then
// the translation), so an unmoved part is not measured again and a moved one
// is noticed by an exact comparison.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <TopLoc_Location.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_TShape.hxx>
#include <gp_Trsf.hxx>

#include <array>

struct SceneNode;

namespace settings {

using Placement12 = std::array<double, 12>;
Placement12 PlacementValues(const gp_Trsf& t);

class PartZRangeCache {
public:
    // Top and bottom of the node's world box. False (outputs untouched) when
    // the node has no shape or the box is void. `hit` tells whether the last
    // measurement of the same shape and placement was reused.
    bool Measure(const SceneNode& node, double& zTop, double& zBottom, bool* hit = nullptr);
    // True when the node's shape or placement differs from the last measured.
    bool Moved(const SceneNode& node) const;
    void Forget() {
        valid_ = false;
        tshape_.Nullify();
    }
    bool Valid() const { return valid_; }

private:
    bool valid_ = false;
    Handle(TopoDS_TShape) tshape_;  // held, so a freed shape's address is never mistaken for it
    TopLoc_Location location_;
    Placement12 placement_{};
    bool hasBox_ = false;
    double top_ = 0, bottom_ = 0;
};

}  // namespace settings
