#pragma once
// The create-shape commands of the document and the replay entry points that
// rebuild every kind of primitive from the parameters of a logged command.
// The command handlers are members of COrvoVuvezaDoc (OrvoVuvezaDoc.h); the
// primitives themselves are built by PrimitiveShapes.h.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <cstdint>

class COrvoVuvezaDoc;

struct CreateShapeCommandIds {
    static constexpr uint32_t Box = 32800;
    static constexpr uint32_t Cylinder = 32801;
    static constexpr uint32_t Sphere = 32802;
    static constexpr uint32_t Cone = 32803;
    static constexpr uint32_t Circle = 32804;
    static constexpr uint32_t Rectangle = 32805;
    static constexpr uint32_t SphereZone = 32830;
    static constexpr uint32_t CylSector = 32831;
    static constexpr uint32_t Torus = 32832;
    static constexpr uint32_t TorusSector = 32833;
    static constexpr uint32_t EllipsoidCap = 32834;
    static constexpr uint32_t Paraboloid = 32835;
};

// Replay entry points for the twelve "Model::Create..." records (lengths in
// mm, angles in degrees). Each applies the same rules (Check*Params of
// PrimitiveShapes.h) and the same builder, colour and name as the create
// command, and returns true when it added a node and false when the
// parameters break the command's rules (nothing touched) or the construction
// failed (the scene unchanged). They write no log record and show no message.
//
// All but the ellipsoid cap and the paraboloid push their undo snapshot
// before building, as their commands do; those two only once the shape
// exists, just before adding it. A replayed cone is named by string 45322
// (the command uses 45314); equal radii give the cylinder as in the command.
bool ModelCreate3DBox(COrvoVuvezaDoc& doc, double x, double y, double z);
bool ModelCreate3DCyl(COrvoVuvezaDoc& doc, double r, double h);
bool ModelCreate3DSph(COrvoVuvezaDoc& doc, double r);
bool ModelCreate3DCone(COrvoVuvezaDoc& doc, double r1, double r2, double h);
bool ModelCreate2DCir(COrvoVuvezaDoc& doc, double r);
bool ModelCreate2DRect(COrvoVuvezaDoc& doc, double w, double h);
bool ModelCreateSphZone(COrvoVuvezaDoc& doc, double R, double lat1, double lat2);
bool ModelCreateCylSector(COrvoVuvezaDoc& doc, double R, double H, double ang);
bool ModelCreateTorus(COrvoVuvezaDoc& doc, double R1, double R2);
bool ModelCreateTorusSector(COrvoVuvezaDoc& doc, double R1, double R2, double ang);
bool ModelCreateEllipsoidCap(COrvoVuvezaDoc& doc, double Ra, double Rc, double lat1, double lat2);
bool ModelCreateParaboloid(COrvoVuvezaDoc& doc, double R, double H);
