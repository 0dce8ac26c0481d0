// RunTexCore on real parts with pictures the test writes: a box (planar), a
// cylinder (wrap), a sample STL (planar on its mesh) and a textured OBJ (the
// mesh's own UV), each in whole-layer, band and Voronoi mode with clean, dot
// and polish layers. An independent reader (ezdxf, through folder_check.py)
// loads every file the meta names and finds every region file in the meta;
// the folder does not depend on the thread count.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <omp.h>

#include <cmath>
#include <filesystem>

#include "TexturePictureFixtures.h"
#include "document/ModelImport.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "engraving/texcore/TexCore.h"
#include "geomcore/DriverTestSupport.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Concentric grey rings, `period` pixels apart.
textest::Pixels Rings(int w, int h, double period) {
    textest::Pixels px;
    px.width = w;
    px.height = h;
    px.channels = 3;
    // Widening w to size_t first makes the whole product a size_t, so a large picture cannot
    // overflow int here.
    px.data.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - w / 2.0, y - h / 2.0);
            // The cosine keeps the value between 0 and 255, so the cast stays in range. With
            // period 12 the centre is 255, radius 6 is 0 and radius 12 is 255 again.
            const uint8_t v =
                static_cast<uint8_t>(127.5 + 127.5 * std::cos(r * 6.2831853 / period));
            uint8_t* p = px.At(x, y);
            p[0] = p[1] = p[2] = v;
        }
    return px;
}

// The process id and the test name go into the folder name, so tests running side by side do not
// write into one another's files. SetUp writes rings.png before a test body runs, because Part and
// the OBJ's material both refer to it by name.
struct E2E : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("texe2e_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left under the same name would otherwise be read back by the folder checks as
        // output of this run.
        fs::remove_all(dir);
        fs::create_directories(dir);
        textest::WritePng(dir / "rings.png", Rings(96, 72, 12));
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw, so a folder that cannot be removed does not fail
        // a test that passed.
        fs::remove_all(dir, ec);
    }

    // The tests pass mode 2 for the box, 3 for the cylinder and 0 for the STL. The grid starts out
    // dirty, and RunModes later checks that the run has cleared that flag.
    SceneNode Part(const TopoDS_Shape& shape, int32_t mode) {
        SceneNode n = drivertest::MakeNode(shape, L"part");
        n.texture = textest::Params(dir / "rings.png", 96.0f);
        n.texture.scaleAnchor = 1;
        n.texture.mappingSource = mode;
        n.texture.gridDirty = true;
        return n;
    }

    // A textured OBJ imported as the operator would: a 30 × 20 mm sheet in
    // 6 × 4 quads with its own texture coordinates.
    SceneNode ObjPart() {
        std::string obj = "mtllib t.mtl\nusemtl skin\n";
        for (int j = 0; j <= 4; ++j)
            for (int i = 0; i <= 6; ++i) {
                // Positions and texture coordinates are written in pairs, so one index serves both
                // in the face lines. The last pair, i = 6 and j = 4, is x 30, y 20 with UV (1, 1).
                // The sine lifts the sheet by up to 0.3 mm, so it is not flat.
                obj += "v " + std::to_string(i * 5) + " " + std::to_string(j * 5) + " " +
                       std::to_string(0.3 * std::sin(i * 0.7)) + "\n";
                obj += "vt " + std::to_string(i / 6.0) + " " + std::to_string(j / 4.0) + "\n";
            }
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 6; ++i) {
                // OBJ indices start at 1 and a row holds 7 vertices. For j = 1, i = 2 the corners
                // are a = 10, b = 11, c = 18 and d = 17; the triangles a b c and a c d both run
                // counter-clockwise seen from +Z.
                const int a = j * 7 + i + 1, b = a + 1, c = a + 8, d = a + 7;
                auto v = [](int k) { return std::to_string(k) + "/" + std::to_string(k); };
                obj += "f " + v(a) + " " + v(b) + " " + v(c) + "\n";
                obj += "f " + v(a) + " " + v(c) + " " + v(d) + "\n";
            }
        // The material name must match the usemtl line, and the files must sit beside rings.png,
        // since both references are bare file names.
        testsupport::WriteBytes(dir / "t.mtl", "newmtl skin\nmap_Kd rings.png\n");
        testsupport::WriteBytes(dir / "t.obj", obj);
        SceneModel scene;
        // An ASSERT needs a function returning void, so this helper records its failures with
        // EXPECT_TRUE and ADD_FAILURE and still returns a node.
        EXPECT_TRUE(ImportModelIntoScene(scene, plat::FromPath(dir / "t.obj")));
        // Ids 0 to 63 are probed and the first part found wins. It is returned by value because
        // the scene that owns it ends with this function.
        for (int32_t id = 0; id < 64; ++id)
            if (const SceneNode* n = scene.FindNode(id); n != nullptr && n->IsPart()) return *n;
        ADD_FAILURE() << "no part imported";
        return SceneNode{};
    }

    // Mode 0 is whole-layer, 1 is band and 2 is Voronoi, in the order of the names in RunModes.
    EngravingParams Params(const fs::path& folder, int mode) {
        EngravingParams p;
        p.folder = plat::FromPath(folder);
        p.layers = 3;
        p.layerH = 0.05f;
        p.hatchCount = 2;
        p.hatchSpacing = 0.4;
        p.hatchAngle = 15;
        p.hatchIncAng = 35;
        p.hatchStep = 0.5;
        p.machineMode = 1;
        p.zByLayer = false;
        p.voronoiEnabled = mode == 2;
        p.voronoiNRegions = 4;
        p.voronoiLloydIter = 5;
        // A fixed seed makes runs repeatable, which the comparison between thread counts relies
        // on.
        p.voronoiSeed = 77;
        // Modes 1 and 2 both get a 15 mm scan size; voronoiEnabled is what tells them apart.
        p.bandScanW = p.bandScanH = mode == 0 ? 0.0 : 15.0;
        p.bandOverlap = 0.1;
        p.bandJitter = 1.0;
        p.cleanEnabled = true;
        p.cleanInterval = 2;
        p.cleanLastLayer = true;
        p.dotEnabled = true;
        p.dotLayers = 1;
        // With the density at 0, the dots come from dotCount.
        p.dotDensity = 0;
        p.dotCount = 150;
        p.polishEnabled = true;
        p.polishPasses = 2;
        p.polishSpacing = 0.8;
        p.polishStep = 0.5;
        p.polishBidirectional = true;
        p.galvoRangeX = p.galvoRangeY = 200;
        return p;
    }

    // Runs the three modes on a copy of the part each and checks the folders.
    void RunModes(const SceneNode& part, const char* what) {
        const char* modes[] = {"whole", "band", "voronoi"};
        for (int m = 0; m < 3; ++m) {
            // RunTexCore changes the node it is given, so a new copy lets each mode start from the
            // part as it was, not from the grid the mode before it left.
            SceneNode node = part;
            const fs::path out = dir / (std::string(what) + "_" + modes[m]);
            fs::create_directories(out);
            DxfTextBuffer buf;
            std::vector<uint8_t> mask;
            std::vector<float> depth;
            const int32_t r =
                RunTexCore(&node, Params(out, m), &buf, mask, depth, {}, nullptr, nullptr);
            // The result is the number of main layers, 3 in Params; clean, dot and polish output
            // does not add to it.
            ASSERT_EQ(r, 3) << what << " " << modes[m];
            EXPECT_FALSE(node.texture.gridDirty) << what;
            const drivertest::FolderReport rep = drivertest::CheckFolder(out);
            ASSERT_TRUE(rep.meta) << what << " " << modes[m] << "\n" << rep.raw;
            // Problems are reported one by one without stopping, so a single run shows them all.
            for (const std::string& e : rep.errors)
                ADD_FAILURE() << what << " " << modes[m] << ": " << e;
            // A run that left out a whole kind of layer could still have an empty error list, so
            // the counts are checked as well.
            EXPECT_GT(rep.V("main"), 0) << what << " " << modes[m];
            EXPECT_GT(rep.V("clean"), 0) << what << " " << modes[m];
            EXPECT_GT(rep.V("polish"), 0) << what << " " << modes[m];
            EXPECT_GE(rep.V("dots"), 1) << what << " " << modes[m] << "\n" << rep.raw;
        }
        // Meshing for the planar fallback and the outline happened on copies:
        // a solid part the view draws carries no triangulation of ours.
        if (part.sourceExt.empty() && part.shape.ShapeType() != TopAbs_FACE)
            for (TopExp_Explorer ex(part.shape, TopAbs_FACE); ex.More(); ex.Next()) {
                TopLoc_Location loc;
                // Copies of a TopoDS_Shape share their faces, so a triangulation put on the node's
                // own shape during a run would show up here on the part.
                EXPECT_TRUE(BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull())
                    << what;
            }
    }
};

}  // namespace

TEST_F(E2E, BoxWithAPlanarPicture) {
    RunModes(Part(BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 40, 30, 5).Shape(), 2), "box");
}

TEST_F(E2E, CylinderWrap) {
    RunModes(Part(BRepPrimAPI_MakeCylinder(10, 30).Shape(), 3), "cylinder");
}

TEST_F(E2E, SampleStlPlanar) {
    const TopoDS_Shape stl = drivertest::LoadStlShape(testsupport::OcctDataPath("stl/shape.stl"));
    ASSERT_FALSE(stl.IsNull());
    RunModes(Part(stl, 0), "stl");
}

TEST_F(E2E, TexturedObjMeshUv) {
    const SceneNode obj = ObjPart();
    // ObjPart sets no texture field itself, so this tests what the import made of the material
    // file.
    ASSERT_TRUE(obj.texture.enabled);
    RunModes(obj, "obj");
}

TEST_F(E2E, FolderIsTheSameWithOneAndEightThreads) {
    const SceneNode box = Part(BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 40, 30, 5).Shape(), 2);
    const SceneNode cyl = Part(BRepPrimAPI_MakeCylinder(10, 30).Shape(), 3);
    // The thread count is a setting that outlives this test, so it is saved here and put back at
    // the end.
    const int before = omp_get_max_threads();
    for (const SceneNode* part : {&box, &cyl})
        for (int mode = 1; mode < 3; ++mode) {
            std::map<std::string, std::string> folders[2];
            for (int k = 0; k < 2; ++k) {
                omp_set_num_threads(k == 0 ? 1 : 8);
                // Both runs start from the same dirty part, so building the grid is compared
                // across thread counts too.
                SceneNode node = *part;
                const fs::path out = dir / ("t" + std::to_string(k) + "_" + std::to_string(mode));
                fs::create_directories(out);
                DxfTextBuffer buf;
                std::vector<uint8_t> mask;
                std::vector<float> depth;
                ASSERT_EQ(
                    RunTexCore(&node, Params(out, mode), &buf, mask, depth, {}, nullptr, nullptr),
                    3);
                folders[k] = drivertest::ReadFolder(out);
            }
            // With equal sizes, finding each name of the first folder in the second proves that
            // both hold the same set of files.
            ASSERT_EQ(folders[0].size(), folders[1].size());
            for (const auto& [name, bytes] : folders[0]) {
                auto it = folders[1].find(name);
                ASSERT_NE(it, folders[1].end()) << name;
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files into
                // the test log.
                EXPECT_TRUE(it->second == bytes) << name << " differs (mode " << mode << ")";
            }
        }
    omp_set_num_threads(before);
}

TEST_F(E2E, FreshSeedIsTakenOncePerRun) {
    // voronoiSeed 0: every pass, clean, dot and polish layer and the meta use
    // one seed, so the meta's regions are the files' regions.
    SceneNode node = Part(BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 40, 30, 5).Shape(), 2);
    EngravingParams p = Params(dir / "seed0", 2);
    p.voronoiSeed = 0;
    fs::create_directories(dir / "seed0");
    DxfTextBuffer buf;
    std::vector<uint8_t> mask;
    std::vector<float> depth;
    ASSERT_EQ(RunTexCore(&node, p, &buf, mask, depth, {}, nullptr, nullptr), 3);
    const drivertest::FolderReport rep = drivertest::CheckFolder(dir / "seed0");
    ASSERT_TRUE(rep.meta) << rep.raw;
    EXPECT_TRUE(rep.errors.empty()) << rep.raw;
    // A value above 0 shows that the meta records the seed actually drawn, not the 0 that was
    // asked for.
    EXPECT_GT(rep.V("base_seed"), 0);
}
