// The texture mapping dialog without windows: size fields, offered modes,
// what the controls give back, and the Apply/Remove records.
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "platform/Picture.h"
#include "settings/TextureDlgModel.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using namespace settings;

// A 1000 x 500 px picture on a 100 x 50 mm part, DPI basis, planar.
TextureDlgModel Model(double dpiValue = 100) {
    TextureDlgModel m;
    m.hasNode = true;
    m.boundsValid = true;
    m.xMin = 0;
    m.xMax = 100;
    m.yMin = 0;
    m.yMax = 50;
    m.pictureWidth = 1000;
    m.pictureHeight = 500;
    m.modes = OfferedTextureModes(true, false, false);
    // selectedMode is a position in modes, not a mode value. The list here is {0, 2}, so position
    // 1 holds value 2, which a test below reads back as mappingSource 2.
    m.selectedMode = 1;  // planar
    m.params.dpi = static_cast<float>(dpiValue);
    // The field texts are worked out from the picture size, mode and DPI, so this must come after
    // all of them. 1000 px at 100 DPI give 1000 / 100 * 25.4 = 254 mm, 500 px give 127 mm, and the
    // scale is 254 / 264.583 = 96 %.
    m.UpdateSizeFieldsForBasis();
    return m;
}

// The last four are the texts expected afterwards. The field typed into must keep its text as
// typed, even when another value is used for it, as with -5.
struct SyncCase {
    TexField field;
    const wchar_t* typed;
    const wchar_t *dpi, *width, *height, *scale;
};

// Worked row: 50.8 mm for 1000 px is 1000 * 25.4 / 50.8 = 500 DPI, so 500 px are 25.4 mm high and
// the scale is 50.8 / 264.583 = 19.2 %. Derived texts are rounded, so a scale of 50 shows 132 for
// 132.29 mm.
TEST(TextureDlgSizes, SyncFromEachFieldTable) {
    // Scale is relative to the natural width at 96 DPI: 1000 / (96 / 25.4) = 264.583 mm.
    const SyncCase cases[] = {
        {TexField::Dpi, L"100", L"100", L"254", L"127", L"96"},
        {TexField::Width, L"50.8", L"500", L"50.8", L"25.4", L"19.2"},
        {TexField::Height, L"25.4", L"500", L"50.8", L"25.4", L"19.2"},
        {TexField::Scale, L"50", L"192", L"132", L"66.1", L"50"},
        // The minimum width: -5 is used as 0.001 mm.
        {TexField::Width, L"-5", L"2.54e+07", L"-5", L"0.0005", L"0.000378"},
        // Still typing: nothing else changes.
        {TexField::Width, L"-", L"100", L"-", L"127", L"96"},
        {TexField::Dpi, L".", L".", L"254", L"127", L"96"},
        {TexField::Scale, L"+", L"100", L"254", L"127", L"+"},
        {TexField::Height, L"", L"100", L"254", L"", L"96"},
    };
    for (const SyncCase& c : cases) {
        // Each row needs a new model: the rows that change nothing expect the starting texts 100,
        // 254, 127 and 96.
        TextureDlgModel m = Model();
        std::wstring* f = c.field == TexField::Dpi      ? &m.dpi
                          : c.field == TexField::Width  ? &m.width
                          : c.field == TexField::Height ? &m.height
                                                        : &m.scale;
        *f = c.typed;
        m.SyncSizeFields(c.field);
        SCOPED_TRACE(testing::Message() << "typed " << plat::WideToUtf8(c.typed));
        EXPECT_EQ(m.dpi, c.dpi);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.scale, c.scale);
        EXPECT_FALSE(m.updating);
    }
}

TEST(TextureDlgSizes, FillBasisUniformCoversAndNonUniformStretches) {
    TextureDlgModel m = Model();
    // Uniform fill uses one scale for both axes, the larger of 100 / 800 and 50 / 800 mm per
    // pixel. At 0.125 the square becomes 100 x 100 mm and reaches past the 50 mm side, and the DPI
    // is 800 / 100 * 25.4 = 203.2.
    m.pictureWidth = m.pictureHeight = 800;  // square picture
    m.fillBasis = true;
    m.UpdateSizeFieldsForBasis();
    EXPECT_EQ(m.width, L"100");
    EXPECT_EQ(m.height, L"100");
    EXPECT_EQ(m.dpi, L"203.2");
    // In fill basis this is not measured against the 96 DPI width; 100 mm of 211.67 mm would be
    // about 47.
    EXPECT_EQ(m.scale, L"100");

    // Each axis now gets its own scale, 203.2 DPI across and 406.4 DPI down, so there is no single
    // DPI or scale to show and both fields hold a dash.
    m.nonUniform = true;
    m.UpdateSizeFieldsForBasis();
    EXPECT_EQ(m.width, L"100");
    EXPECT_EQ(m.height, L"50");
    EXPECT_EQ(m.dpi, L"\u2014");
    EXPECT_EQ(m.scale, L"\u2014");

    // Fill is only defined for the planar mode.
    m.modes = OfferedTextureModes(true, false, true);
    m.selectedMode = 3;  // cylinder
    m.UpdateSizeFieldsForBasis();
    EXPECT_EQ(m.width, L"\u2014");
    // Reading back in fill basis keeps the stored DPI, not the dash.
    EXPECT_FLOAT_EQ(m.ReadControls().dpi, 100.0f);
    EXPECT_EQ(m.ReadControls().scaleAnchor, 1);
    EXPECT_EQ(m.ReadControls().fitMode, 1);
}

TEST(TextureDlgModes, OfferedModesFollowTheShape) {
    auto values = [](const std::vector<TexModeItem>& v) {
        std::vector<int> out;
        for (const auto& i : v) out.push_back(i.value);
        return out;
    };
    int32_t id = -1;
    auto doc = settingstest::DocWithPart(id);
    SceneNode* box = doc->Scene()->FindNode(id);
    TextureMappingParams p;
    p.requestedSource = 3;  // not offered on a box: item 0 selected
    TextureDlgModel m;
    m.Init(box, id, p);
    EXPECT_EQ(values(m.modes), (std::vector<int>{0, 2}));
    EXPECT_EQ(m.selectedMode, 0);
    // Position 0 is the automatic mode, which resolves to planar, 2, on a box; EffectiveMode gives
    // the resolved value, not the list entry.
    EXPECT_EQ(m.EffectiveMode(), 2);
    EXPECT_TRUE(m.boundsValid);
    EXPECT_NEAR(m.xMax - m.xMin, 10.0, 1e-6);

    TextureDlgModel cyl;
    SceneNode n;
    n.shape = BRepPrimAPI_MakeCylinder(5, 10).Shape();
    p.requestedSource = 4;
    cyl.Init(&n, 7, p);
    EXPECT_EQ(values(cyl.modes), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(cyl.modes[cyl.selectedMode].value, 4);
    EXPECT_FALSE(cyl.Fallback());

    TextureDlgModel none;
    none.Init(nullptr, -1, TextureMappingParams{});
    EXPECT_EQ(values(none.modes), (std::vector<int>{0, 1, 2, 3, 4}));
    // Without a node the full list is offered and position equals value, so 1 is the mesh UV mode,
    // which has no size fields.
    none.selectedMode = 1;
    EXPECT_FALSE(none.SizesShown());

    // An OBJ part with texture coordinates, read by our importer: mesh UV is
    // offered; without the vt lines it is not.
    for (const bool withUv : {true, false}) {
        SCOPED_TRACE(withUv ? "OBJ with vt" : "OBJ without vt");
        const testsupport::TempDir dir;
        const std::filesystem::path obj = dir / (withUv ? "uv_quad.obj" : "plain_quad.obj");
        std::string text = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\n";
        if (withUv)
            text += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
        else
            text += "f 1 2 3\nf 1 3 4\n";
        testsupport::WriteBytes(obj, text);
        COrvoVuvezaDoc objDoc;
        objDoc.OnNewDocument();
        ASSERT_TRUE(objDoc.ImportModel(obj.wstring()));
        SceneNode* part = &objDoc.Scene()->nodes.back();
        TextureDlgModel om;
        om.Init(part, part->id, TextureMappingParams{});
        EXPECT_EQ(values(om.modes),
                  withUv ? (std::vector<int>{0, 1, 2}) : (std::vector<int>{0, 2}));
    }

    // Cylinder chosen on a box falls back to planar with sizes shown.
    m.selectedMode = 0;
    // Puts in an entry the box was not offered: {0, 2} becomes {0, 2, 3}, and position 2 then asks
    // for value 3.
    m.modes.push_back({3, L""});
    m.selectedMode = 2;
    EXPECT_TRUE(m.Fallback());
    EXPECT_TRUE(m.SizesShown());
}

TEST(TextureDlgControls, LongPathIsKeptWhole) {
    TextureDlgModel m = Model();
    // The path is 310 characters, more than the 260 of Windows' MAX_PATH, so a buffer of that size
    // would cut it.
    m.path = L"/data/" + std::wstring(300, L'p') + L".png";
    m.offsetX = L"1.5";
    m.offsetY = L"";
    m.pictureFileDpi = 300;
    const TextureMappingParams t = m.ReadControls();
    EXPECT_EQ(t.texturePath, m.path);
    EXPECT_TRUE(t.enabled);
    EXPECT_EQ(t.mappingSource, 2);
    EXPECT_EQ(t.requestedSource, 2);
    EXPECT_FLOAT_EQ(t.offsetXmm, 1.5f);
    EXPECT_FLOAT_EQ(t.offsetYmm, 0.0f);
    EXPECT_FLOAT_EQ(t.metaDpi, 300.0f);
    EXPECT_EQ(t.imageWidthPx, 1000);
    EXPECT_FALSE(t.useNativeUV);
}

// Runs python's json reader on the record and prints the values it read.
std::string PythonRead(const std::string& json) {
    const testsupport::TempDir dir;
    const std::string file = (dir / "texrec.json").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before python opens it.
    std::ofstream(file, std::ios::binary) << json;
    const std::string cmd =
        "/usr/bin/python3 -c \"import json,sys;d=json.load(open(sys.argv[1],"
        "encoding='utf-8'));print(d['file']+'|'+d['full_path']+'|'+"
        "str(d['dpi'])+'|'+d['src']+'|'+str(d['node']),end='')\" " +
        file;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(TextureDlgCommit, ApplyAndRemoveRecordsAndTheNode) {
    int32_t id = -1;
    auto doc = settingstest::DocWithPart(id);
    DocTextureApplier applier(*doc);
    TextureDlgModel m;
    m.Init(doc->Scene()->FindNode(id), id, TextureMappingParams{});

    uint32_t refusal = 0;
    // An empty path gives one refusal code, a path without a picture size another. Neither refusal
    // may touch the node, which is checked after both.
    EXPECT_FALSE(m.Commit(applier, false, &refusal));
    EXPECT_EQ(refusal, 45582u);
    m.path = L"/tmp/pic.png";
    EXPECT_FALSE(m.Commit(applier, false, &refusal));
    EXPECT_EQ(refusal, 45584u);
    EXPECT_FALSE(doc->Scene()->FindNode(id)->texture.enabled);

    m.pictureWidth = 200;
    m.pictureHeight = 100;
    m.dpi = L"150";
    // The path holds a backslash, a tab, quotes and a character outside ASCII: the first three
    // need JSON escapes, the last is expected as plain UTF-8 bytes. The file name is what follows
    // the last slash.
    m.path = L"/tmp/we\\ird\tdir/a \"quoted\" \u540d.png";
    auto rec = m.Commit(applier, false, &refusal);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->act, "ApplyTexture");
    EXPECT_TRUE(rec->ok);
    EXPECT_EQ(
        rec->params,
        "{\"file\":\"a \\\"quoted\\\" \xe5\x90\x8d.png\",\"full_path\":\"/tmp/we\\\\ird\\tdir/"
        "a \\\"quoted\\\" \xe5\x90\x8d.png\",\"dpi\":150,\"src\":\"Auto\",\"node\":" +
            std::to_string(id) + "}");
    EXPECT_EQ(
        PythonRead(rec->params),
        "a \"quoted\" \xe5\x90\x8d.png|/tmp/we\\ird\tdir/a \"quoted\" \xe5\x90\x8d.png|150|Auto|" +
            std::to_string(id));
    EXPECT_EQ(rec->message, L"套用貼圖：a \"quoted\" \u540d.png（DPI=150，src=Auto）");
    EXPECT_EQ(m.status, 1);
    const SceneNode* n = doc->Scene()->FindNode(id);
    EXPECT_TRUE(n->texture.enabled);
    EXPECT_EQ(n->texture.mappingSource, 2);  // automatic resolved on a box
    // Commit writes the resolved mode back into the model, while the record still says Auto, the
    // mode that was asked for.
    EXPECT_EQ(m.params.mappingSource, 2);
    EXPECT_FALSE(doc->Undo()->undo.empty());

    rec = m.Commit(applier, true);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->act, "RemoveTexture");
    EXPECT_EQ(rec->params, "{\"node\":" + std::to_string(id) + "}");
    EXPECT_EQ(rec->message, L"移除貼圖");
    EXPECT_FALSE(doc->Scene()->FindNode(id)->texture.enabled);
    EXPECT_TRUE(doc->Scene()->FindNode(id)->texture.texturePath.empty());
    EXPECT_EQ(m.status, 0);

    // A failed apply keeps the settings, is logged not ok with its own text.
    TextureMappingParams t;
    t.texturePath = L"C:\\x\\b.png";
    t.dpi = 96;
    t.mappingSource = 3;
    // The record is built from the parameters alone: no document is involved, and node 4 need not
    // exist.
    const TexOpRecord failed = TextureDlgModel::ApplyRecord(t, false, 4);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.params,
              "{\"file\":\"b.png\",\"full_path\":\"C:\\\\x\\\\b.png\",\"dpi\":96,\"src\":\"Cyl\","
              "\"node\":4}");
    EXPECT_EQ(failed.message, L"套用貼圖失敗（映射建圖未完成）：b.png（DPI=96，src=Cyl）");
}

// The cap is on the area, 4194304 = 2048 * 2048 pixels, not on a side, so 100000 x 1 stays as it
// is. 8192 x 1024 is twice the cap, so each side is divided by the square root of 2: 5792 x 724.
// In the 1 x 10000000 row the width cannot go below 1, so the height takes the whole cap.
TEST(TexturePreview, MaskSizeKeepsTheCap) {
    struct C {
        int32_t w, h, ow, oh;
    } cases[] = {
        {1000, 500, 1000, 500},     {2048, 2048, 2048, 2048}, {4096, 4096, 2048, 2048},
        {50000, 50000, 2048, 2048}, {100000, 1, 100000, 1},   {1, 10000000, 1, 4194304},
        {8192, 1024, 5792, 724},
    };
    for (const C& c : cases) {
        int32_t w = 0, h = 0;
        TexMaskSize(c.w, c.h, w, h);
        EXPECT_EQ(w, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.oh) << c.w << "x" << c.h;
        EXPECT_LE(int64_t{w} * h, 4194304);
    }
}

TEST(TexturePreview, WheelZoomKeepsThePointUnderTheCursorAndStopsAtItsLimits) {
    TexZoomState s;
    s.fitScale = 4.0;
    s.panX = 3.0;
    s.panY = -2.0;
    const double dx = 120, dy = -40;  // cursor offset from the area centre, pixels
    // The model point under the cursor: the pixel offset divided by the scale, plus the pan.
    // Screen y runs downwards and model y upwards, hence the minus.
    auto world = [&](const TexZoomState& z) {
        const double sc = z.fitScale * z.zoom;
        return std::pair<double, double>(dx / sc + z.panX, -dy / sc + z.panY);
    };
    const auto before = world(s);
    // The scale goes from 4 to 5. The point was at 120 / 4 + 3 = 33 and 40 / 4 - 2 = 8, so the pan
    // must become 9 and 0 to keep it there: 120 / 5 + 9 = 33 and 40 / 5 + 0 = 8.
    ASSERT_TRUE(TexWheelZoom(s, true, dx, dy));
    EXPECT_DOUBLE_EQ(s.zoom, 1.25);
    EXPECT_NEAR(world(s).first, before.first, 1e-9);
    EXPECT_NEAR(world(s).second, before.second, 1e-9);
    // 19 steps would already pass the limit, as 1.25^19 is about 69; the rest must stay at exactly
    // 64.
    for (int i = 0; i < 40; ++i) TexWheelZoom(s, true, dx, dy);
    EXPECT_DOUBLE_EQ(s.zoom, 64.0);
    const TexZoomState atTop = s;
    // At the limit the call reports no change and must leave the pan alone, or the picture would
    // creep with each further turn of the wheel.
    EXPECT_FALSE(TexWheelZoom(s, true, dx, dy));
    EXPECT_EQ(s.panX, atTop.panX);
    for (int i = 0; i < 60; ++i) TexWheelZoom(s, false, dx, dy);
    EXPECT_DOUBLE_EQ(s.zoom, 0.125);
    EXPECT_FALSE(TexWheelZoom(s, false, dx, dy));

    TexZoomState p;
    p.fitScale = 2.0;
    // Dragging moves the picture with the cursor: 10 px right at 2 px per unit takes 5 off panX,
    // and 4 px down adds 2 to panY.
    TexPan(p, 10, 4);
    EXPECT_DOUBLE_EQ(p.panX, -5.0);
    EXPECT_DOUBLE_EQ(p.panY, 2.0);
}

// What the picture loader path says about a loaded picture before showing it.
TEST(TextureDlgPicture, DisplayCheckTable) {
    struct Row {
        const char* what;
        int w, h;
        size_t bytes;
        uint32_t want;
    } rows[] = {
        {"fine", 2, 2, 16, 0},
        {"no width", 0, 2, 16, 45589},
        {"buffer shorter than declared", 2, 2, 15, 45590},
        {"50000 x 50000 cannot become a window bitmap", 50000, 50000, 64, 45590},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        plat::Picture pic;
        pic.width = r.w;
        pic.height = r.h;
        pic.channels = 4;
        // The buffer length is set apart from the declared size. 2 x 2 at four channels needs 16
        // bytes, so 15 is one short; the 50000 row allocates just 64.
        pic.pixels.assign(r.bytes, 0);
        std::vector<uint8_t> rgb;
        EXPECT_EQ(PictureForDisplay(pic, rgb), r.want);
        EXPECT_EQ(rgb.size(), r.want ? 0u : size_t(r.w) * r.h * 3);
    }
}

}  // namespace

namespace {

// Every size and offset field against the same texts on a 1000 x 500 px
// picture at 100 DPI: R refused at Apply (nothing applied), A applied.
struct TexFieldCase {
    // expect has nine letters, one for each text in kTexTexts in that order and the last for
    // inRange. A text added there needs a letter here in every row.
    const wchar_t* label;
    std::wstring TextureDlgModel::*field;
    TexField kind;
    const wchar_t* inRange;
    const char* expect;  // abc, empty, -1, 0, 1e308, -1e308, nan, inf, in range
};

const wchar_t* const kTexTexts[] = {L"abc", L"", L"-1", L"0", L"1e308", L"-1e308", L"nan", L"inf"};

// Negative and zero sizes are refused, while offsets take -1 and 0. An empty field is accepted in
// both groups; for an offset it counts as 0.
const TexFieldCase kTexFields[] = {
    {L"DPI", &TextureDlgModel::dpi, TexField::Dpi, L"300", "RARRRRRRA"},
    {L"寬(mm)", &TextureDlgModel::width, TexField::Width, L"50", "RARRRRRRA"},
    {L"高(mm)", &TextureDlgModel::height, TexField::Height, L"25", "RARRRRRRA"},
    {L"縮放%", &TextureDlgModel::scale, TexField::Scale, L"50", "RARRRRRRA"},
    {L"位移X(mm)", &TextureDlgModel::offsetX, TexField::Other, L"5", "RAAARRRRA"},
    {L"位移Y(mm)", &TextureDlgModel::offsetY, TexField::Other, L"-5", "RAAARRRRA"},
};

bool HasNonFinite(const std::string& json) {
    // A plain substring search, which works because neither the record's keys nor /tmp/pic.png
    // contain these letters in a row.
    for (const char* w : {"inf", "nan", "INF", "NAN"})
        if (json.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(TextureDlgCommit, EverySizeAndOffsetFieldRefusesWhatApplyCannotUse) {
    int32_t id = -1;
    // One document serves all cases, so a texture applied by an earlier case remains. That is why
    // a refusal is checked by the undo count and not by the texture being off.
    auto doc = settingstest::DocWithPart(id);
    DocTextureApplier applier(*doc);
    for (const TexFieldCase& c : kTexFields) {
        for (size_t k = 0; k <= std::size(kTexTexts); ++k) {
            const std::wstring text = k < std::size(kTexTexts) ? kTexTexts[k] : c.inRange;
            SCOPED_TRACE(plat::WideToUtf8(std::wstring(c.label) + L" = \"" + text + L"\""));
            TextureDlgModel m = Model();
            m.nodeId = id;
            m.path = L"/tmp/pic.png";
            m.*c.field = text;
            // -1 as a width is used as 0.001 mm, which makes 1000 * 25.4 / 0.001 = 25400000 DPI.
            // That is above the 100000 limit, so the refusal can name DPI instead of the width.
            m.SyncSizeFields(c.kind);
            const size_t undo = doc->Undo()->undo.size();
            uint32_t refusal = 0;
            std::wstring message;
            const auto rec = m.Commit(applier, false, &refusal, &message);
            if (c.expect[k] == 'R') {
                EXPECT_FALSE(rec);
                EXPECT_TRUE(refusal == 45671u || refusal == 45672u) << refusal;
                // The message names the field typed into, or the DPI that a
                // size below its least value gave.
                EXPECT_TRUE(message.find(c.label) != std::wstring::npos ||
                            message.find(L"「DPI」") != std::wstring::npos)
                    << plat::WideToUtf8(message);
                EXPECT_EQ(doc->Undo()->undo.size(), undo);
            } else {
                ASSERT_TRUE(rec);
                EXPECT_FALSE(HasNonFinite(rec->params)) << rec->params;
                EXPECT_EQ(rec->message.find(L"inf"), std::wstring::npos);
            }
            const TextureMappingParams& t = doc->Scene()->FindNode(id)->texture;
            EXPECT_TRUE(std::isfinite(t.dpi) && std::isfinite(t.offsetXmm) &&
                        std::isfinite(t.offsetYmm));
        }
    }
}

TEST(TextureDlgCommit, HugeDpiIsRefusedWithItsRangeInsteadOfApplyingInfinity) {
    int32_t id = -1;
    auto doc = settingstest::DocWithPart(id);
    DocTextureApplier applier(*doc);
    TextureDlgModel m = Model();
    m.nodeId = id;
    m.path = L"/tmp/pic.png";
    // The value is finite as a double but far above the float range, so storing it in params.dpi
    // would give infinity.
    m.dpi = L"1e308";
    m.SyncSizeFields(TexField::Dpi);
    EXPECT_EQ(m.width, L"254");  // the sizes still show the DPI in use
    uint32_t refusal = 0;
    std::wstring message;
    EXPECT_FALSE(m.Commit(applier, false, &refusal, &message));
    EXPECT_EQ(refusal, 45671u);
    EXPECT_EQ(message, plat::FormatWin(LoadResString(45671), L"DPI", L"1e+308", L"1", L"100000"));
    EXPECT_FALSE(doc->Scene()->FindNode(id)->texture.enabled);
}
