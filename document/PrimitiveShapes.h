#pragma once
// Primitive shapes the program makes itself, without a model file: six
// solids and open surfaces of revolution and two planar faces. Every shape is
// built in world millimetres about the world origin: the axis of revolution
// is +Z through the origin and a solid of height H spans z = -H/2 .. +H/2, so
// the new part's placement stays the identity.
//
// Builders never throw: OCCT failures (Standard_Failure, OCCT signals) and
// std::bad_alloc are caught and reported in the result with a null shape.
// They do not validate their parameters beyond what OCCT itself refuses; the
// Check* functions below hold the rules the create commands apply first.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <TopoDS_Shape.hxx>

#include <cstdint>
#include <string>

#include "document/SceneNode.h"

// --- Part colours ------------------------------------------------------------

inline constexpr int kPartPaletteSize = 9;
// RGB 0..1; entry 0 is also the colour of imported parts.
extern const SceneColour PartColorPalette[kPartPaletteSize];
// The palette entry `index` mod 9 (negative indices wrap as well).
SceneColour PartPaletteColour(int index);

// Palette index of each kind of primitive.
struct PrimitivePalette {
    enum : int {
        Box = 1,
        Cylinder = 2,
        Sphere = 3,
        Cone = 4,  // a cone built as cylinder takes Cylinder
        Circle = 5,
        Rectangle = 6,
        SphereZone = 0,
        CylSector = 2,
        Torus = 4,
        TorusSector = 4,
        EllipsoidCap = 3,
        Paraboloid = 3,
    };
};

// --- Results ----------------------------------------------------------------

// Why a construction gave no shape.
enum class PrimitiveFault {
    None,
    Kernel,           // OCCT raised a Standard_Failure (message in failureText)
    Unknown,          // any other exception (std::bad_alloc ...)
    NotDone,          // an OCCT algorithm reported that it was not done
    ZoneFailed,       // ellipsoid cap: making its sphere zone failed
    AffinityNotDone,  // ellipsoid cap: the Z scaling failed
    FitNotDone,       // paraboloid cap: the profile fit failed
    RevolveNotDone,   // paraboloid cap: the revolution failed
};

struct PrimitiveBuild {
    TopoDS_Shape shape;  // null unless fault is None
    PrimitiveFault fault = PrimitiveFault::None;
    std::string failureText;  // the Standard_Failure message for Kernel, as OCCT gives it
    bool Ok() const { return fault == PrimitiveFault::None && !shape.IsNull(); }
};

// --- Builders (lengths in mm, angles in degrees) -----------------------------

// Solid box from (-x/2, -y/2, -z/2) with sizes x, y, z.
PrimitiveBuild MakeBoxPrimitive(double x, double y, double z);
// Solid cylinder of radius r, z = -h/2 .. h/2.
PrimitiveBuild MakeCylinderPrimitive(double r, double h);
// Solid sphere of radius r about the origin.
PrimitiveBuild MakeSpherePrimitive(double r);
// True when a cone of these radii is built as a cylinder (|r1 - r2| < 1e-7).
bool ConeIsCylinder(double r1, double r2);
// Solid cone, bottom radius r1 at z = -h/2, top radius r2 at z = h/2; the
// cylinder of radius r1 when ConeIsCylinder(r1, r2).
PrimitiveBuild MakeConePrimitive(double r1, double r2, double h);
// Planar disc of radius r in the XY plane.
PrimitiveBuild MakeCirclePrimitive(double r);
// Planar rectangle w x h in the XY plane, centred on the origin.
PrimitiveBuild MakeRectanglePrimitive(double w, double h);
// Spherical face of radius R between two latitudes (its flat caps dropped).
PrimitiveBuild MakeSphereZonePrimitive(double R, double lat1Deg, double lat2Deg);
// Cylindrical face of radius R, z = -H/2 .. H/2, over angDeg from +X
// (planar sides and caps dropped).
PrimitiveBuild MakeCylSectorPrimitive(double R, double H, double angDeg);
// The toroidal face of a full torus: major radius R1, tube radius R2.
PrimitiveBuild MakeTorusPrimitive(double R1, double R2);
// Solid torus sector over angDeg, with its planar end discs.
PrimitiveBuild MakeTorusSectorPrimitive(double R1, double R2, double angDeg);
// Face of an ellipsoid of revolution: the sphere zone of radius Ra between
// the latitudes, scaled in Z by Rc / Ra (so the pole lies at z = Rc).
PrimitiveBuild MakeEllipsoidCapPrimitive(double Ra, double Rc, double lat1Deg, double lat2Deg);
// Open paraboloid surface z = H * (r / R)^2 - H / 2 for r in 0..R, from the
// apex (0, 0, -H/2) to the rim of radius R at z = H/2.
PrimitiveBuild MakeParaboloidPrimitive(double R, double H);

// The shape's curved faces (faces with a surface that is not a plane): the
// shape itself when there is none, the face itself when there is one, else a
// shell of them in explorer order.
TopoDS_Shape ShellFromCurvedFaces(const TopoDS_Shape& shape);

// --- Parameter rules ---------------------------------------------------------
// Each returns 0 when the parameters are valid, else the string id of the
// message of the first rule broken. Values that are not finite numbers, or
// lie beyond the scene's limit (plat::kMaxSceneLengthMm), are refused like
// values out of range.

uint32_t CheckBoxParams(double x, double y, double z);                     // 45297
uint32_t CheckCylinderParams(double r, double h);                          // 45297
uint32_t CheckSphereParams(double r);                                      // 45304
uint32_t CheckConeParams(double r1, double r2, double h);                  // 45313
uint32_t CheckCircleParams(double r);                                      // 45304
uint32_t CheckRectangleParams(double w, double h);                         // 45297
uint32_t CheckSphereZoneParams(double R, double lat1Deg, double lat2Deg);  // 45304, 45359, 45360
uint32_t CheckCylSectorParams(double R, double H, double angDeg);          // 45364
uint32_t CheckTorusParams(double R1, double R2);                           // 45369
uint32_t CheckTorusSectorParams(double R1, double R2, double angDeg);      // 45372
uint32_t CheckEllipsoidCapParams(double Ra, double Rc, double lat1,
                                 double lat2);       // 45376, 45359, 45360
uint32_t CheckParaboloidParams(double R, double H);  // 45381

// Degrees to radians, as the latitude and angle rules compare them.
double PrimitiveDegToRad(double deg);
