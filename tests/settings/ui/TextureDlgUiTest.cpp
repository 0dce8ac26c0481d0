// The texture mapping dialog as a real window (under Xvfb with
// GDK_BACKEND=x11), opened from a host window of the test on a box part with
// a picture the test writes: apply, preview zoom, remove.
#include "settings/ui/TextureMappingDlg.h"

#include <gtest/gtest.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <sys/stat.h>

#include <filesystem>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "support/wx/GrabScreen.h"
#include "support/wx/WxTestApp.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using namespace settings;

void Screenshot(const char* name) {
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR")) {
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        testsupport::RunCommand(std::string("import -window root ") + dir + "/" + name);
    }
}

TEST(TextureDlgUi, PictureOnABoxPartApplyZoomRemove) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    settingstest::IsolatedProfile profile;
    int32_t id = -1;
    auto doc = settingstest::DocWithPart(id);
    // A 200 x 100 px gradient with a transparent corner (shown on white).
    const testsupport::TempDir dir;
    const std::filesystem::path pic = dir / "tex dlg.png";
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        wxImage img(200, 100);
        img.InitAlpha();
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                img.SetRGB(x, y, x, y * 2, 128);
                img.SetAlpha(x, y, (x < 20 && y < 20) ? 0 : 255);
            }
        ASSERT_TRUE(img.SaveFile(pic.string(), wxBITMAP_TYPE_PNG));
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    DocTextureApplier applier(*doc);
    SceneNode* node = doc->Scene()->FindNode(id);
    BRepMesh_IncrementalMesh(node->shape, 0.1);  // the view meshes every part it shows
    TextureMappingParams p;
    p.dpi = 254;  // 200 px = 20 mm over the 10 mm box
    auto* dlg = new settings::ui::CTextureMappingDlg(frame, applier, id, node, L"Box", p);
    EXPECT_EQ(dlg->LoadPicture(pic.wstring()), 0u);
    dlg->Model().path = pic.wstring();
    dlg->Model().dpi = L"254";
    dlg->Model().SyncSizeFields(TexField::Dpi);
    EXPECT_EQ(dlg->Model().width, L"20");
    dlg->Move(10, 10);
    ASSERT_TRUE(testsupport::ShowDrawn(dlg));

    // The test answers the picture browser: the same file, sizes follow.
    plat::SetFileDialogAnswerer(
        [&](const plat::FileDialogRequest& r) -> std::optional<std::wstring> {
            EXPECT_NE(r.filter.find(L"*.tiff"), std::wstring::npos);
            return pic.wstring();
        });
    dlg->OnBrowse();
    plat::SetFileDialogAnswerer(nullptr);
    EXPECT_EQ(dlg->Model().pictureWidth, 200);

    dlg->OnOK();
    EXPECT_EQ(dlg->Model().status, 1);
    EXPECT_TRUE(node->texture.enabled);
    EXPECT_EQ(node->texture.texturePath, pic.wstring());
    EXPECT_EQ(node->texture.mappingSource, 2);
    // The box covers the middle of the picture: the planar mask shades the rest.
    ASSERT_FALSE(dlg->Mask().Empty());
    EXPECT_EQ(dlg->Mask().argb[0], kMaskOutside);
    EXPECT_EQ(dlg->Mask().argb[50 * 200 + 100], 0u);
    Screenshot("texture_dlg.png");

    // Two wheel notches up over the preview's centre.
    wxPanel* pv = dlg->Preview();
    for (int i = 0; i < 2; ++i) {
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.SetEventObject(pv);
        wheel.m_wheelRotation = 120;
        wheel.m_x = pv->GetClientSize().x / 2 + 30;
        wheel.m_y = pv->GetClientSize().y / 2;
        pv->GetEventHandler()->ProcessEvent(wheel);
    }
    EXPECT_DOUBLE_EQ(dlg->Zoom().zoom, 1.5625);
    EXPECT_GT(dlg->Zoom().panX, 0.0);
    pv->Refresh();
    Screenshot("texture_dlg_zoomed.png");
    wxMouseEvent dbl(wxEVT_LEFT_DCLICK);
    dbl.SetEventObject(pv);
    pv->GetEventHandler()->ProcessEvent(dbl);
    EXPECT_DOUBLE_EQ(dlg->Zoom().zoom, 1.0);
    EXPECT_DOUBLE_EQ(dlg->Zoom().panX, 0.0);

    dlg->OnRemove();
    EXPECT_FALSE(node->texture.enabled);
    EXPECT_EQ(dlg->Model().pictureWidth, 0);

    dlg->Destroy();
    frame->Destroy();
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
}

}  // namespace

namespace {

// Each file through the dialog's picture path of a box part: refused with
// 45588, one message box, no picture kept.
void ExpectPicturesRefused(const std::vector<std::filesystem::path>& files) {
    settingstest::IsolatedProfile profile;
    int32_t id = -1;
    auto doc = settingstest::DocWithPart(id);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "host");
    DocTextureApplier applier(*doc);
    auto* dlg = new settings::ui::CTextureMappingDlg(frame, applier, id, doc->Scene()->FindNode(id),
                                                     L"Box", TextureMappingParams{});
    std::vector<std::wstring> boxes;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        boxes.push_back(r.text);
        return plat::IDOK;
    });
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        boxes.clear();
        EXPECT_EQ(dlg->LoadPicture(f.wstring()), 45588u);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(dlg->Model().pictureWidth, 0);
    }
    plat::SetPromptAnswerer(nullptr);
    dlg->Destroy();
    frame->Destroy();
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
}

// Truncated PNG, JPEG and TIFF files through the dialog's picture path: each
// is refused with 45588 and leaves no picture (run under ASan as well).
TEST(TextureDlgUi, TruncatedPicturesAreRefused) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    wxInitAllImageHandlers();
    wxImage img(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) img.SetRGB(x, y, x * 4, y * 5, (x * y) & 255);
    struct Kind {
        const char* ext;
        wxBitmapType type;
    } kinds[] = {
        {"png", wxBITMAP_TYPE_PNG}, {"jpg", wxBITMAP_TYPE_JPEG}, {"tif", wxBITMAP_TYPE_TIF}};
    const testsupport::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (const Kind& k : kinds) {
        const auto whole = dir / (std::string("whole.") + k.ext);
        ASSERT_TRUE(img.SaveFile(whole.string(), k.type));
        const std::string bytes = testsupport::ReadBytes(whole);
        for (size_t keep : {bytes.size() / 2, size_t(40), size_t(8)}) {
            const auto cut = dir / ("cut" + std::to_string(keep) + "." + k.ext);
            testsupport::WriteBytes(cut, bytes.substr(0, keep));
            files.push_back(cut);
        }
    }
    ExpectPicturesRefused(files);
}

// A picture path that names a device, a FIFO or a folder is refused with
// 45588 at once: the device would be read without end, the FIFO would block.
TEST(TextureDlgUi, PicturesThatAreNoFilesAreRefused) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.png");
    ExpectPicturesRefused({"/dev/zero", dir / "pipe.png", dir / "folder.png"});
}

// A cylinder part's dialog has the long cylinder-wrap description: it wraps
// within the dialog's width, which stays that of a box part's dialog, and
// the "changed" status that an edit of 位移X brings up takes a row of its
// own, clear of the fields.
TEST(TextureDlgUi, ACylinderPartKeepsTheWidthAndTheStatusClearOfTheFields) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    settingstest::IsolatedProfile profile;
    auto doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    const int32_t box =
        doc->Scene()->AddPartNode(settingstest::Box(0, 0, 0, 10, 10, 2), L"Box", SceneColour{});
    const int32_t cylinder = doc->Scene()->AddPartNode(BRepPrimAPI_MakeCylinder(20, 40).Shape(),
                                                       L"Cylinder", SceneColour{});
    auto* frame = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    DocTextureApplier applier(*doc);
    const auto open = [&](int32_t id, const wchar_t* name) {
        TextureMappingParams p;
        p.requestedSource = id == cylinder ? 3 : 0;  // the cylinder wrap
        auto* dlg = new settings::ui::CTextureMappingDlg(frame, applier, id,
                                                         doc->Scene()->FindNode(id), name, p);
        dlg->Move(10, 10);
        EXPECT_TRUE(testsupport::ShowDrawn(dlg));
        return dlg;
    };
    auto* boxDlg = open(box, L"Box");
    const int width = boxDlg->GetSize().x;
    boxDlg->Destroy();

    auto* dlg = open(cylinder, L"Cylinder");
    EXPECT_EQ(dlg->GetSize().x, width);
    auto* offsetX = dynamic_cast<wxTextCtrl*>(dlg->FindWindow(1119));
    ASSERT_NE(offsetX, nullptr);
    ASSERT_TRUE(offsetX->IsShown());
    const wxWindow* status = dlg->FindWindow(1121);
    const wxWindow* desc = dlg->FindWindow(1114);
    ASSERT_NE(status, nullptr);
    ASSERT_NE(desc, nullptr);
    offsetX->SetValue("5");  // as typed: the status says the settings changed
    // The status row comes up and the dialog lays its rows out anew.
    const auto laidOut = [&] {
        if (!status->IsShown()) return false;
        const wxRect client(dlg->GetClientSize());
        for (const wxWindow* child : dlg->GetChildren())
            if (child->IsShown() &&
                (!client.Contains(child->GetRect()) ||
                 (child != status && child->GetRect().Intersects(status->GetRect()))))
                return false;
        return true;
    };
    EXPECT_TRUE(testsupport::PumpUntil(laidOut));
    ASSERT_TRUE(status->IsShown());
    Screenshot("texture_dlg_cylinder.png");
    EXPECT_EQ(dlg->GetSize().x, width);
    const wxRect client(dlg->GetClientSize());
    for (wxWindow* child : dlg->GetChildren()) {
        if (!child->IsShown()) continue;
        EXPECT_TRUE(client.Contains(child->GetRect())) << child->GetId();
        if (child != status) {
            EXPECT_FALSE(child->GetRect().Intersects(status->GetRect())) << child->GetId();
        }
    }
    // Every line of the description fits the dialog.
    for (const wxString& line :
         wxSplit(dynamic_cast<const wxStaticText*>(desc)->GetLabel(), '\n', 0))
        EXPECT_LE(desc->GetTextExtent(line).x, client.width) << line;
    dlg->Destroy();
    frame->Destroy();
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
}

}  // namespace

namespace {

// A mesh part of many small triangles, seen from above, stacked many layers
// deep (its top and its bottom over one another): the preview shows the
// picture where the part covers it, tinted, not hidden under the part.
TEST(TextureDlgUi, APictureShowsThroughAMeshPartOfManyTriangles) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    settingstest::IsolatedProfile profile;
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDYES; });
    auto doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    ASSERT_TRUE(doc->ImportModel(testsupport::OcctDataPath("stl/head.stl").wstring()));
    plat::SetPromptAnswerer(nullptr);
    ASSERT_FALSE(doc->Scene()->nodes.empty());
    SceneNode& node = doc->Scene()->nodes.back();
    // One blue picture of 256 px at 16 DPI (406 mm a side) over the whole
    // part (216 x 362 mm).
    const testsupport::TempDir dir;
    const std::filesystem::path pic = dir / "tex blue.png";
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        wxImage img(256, 256);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) img.SetRGB(x, y, 0, 0, 255);
        ASSERT_TRUE(img.SaveFile(pic.string(), wxBITMAP_TYPE_PNG));
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    DocTextureApplier applier(*doc);
    TextureMappingParams p;
    p.texturePath = pic.wstring();
    p.dpi = 16;
    auto* dlg = new settings::ui::CTextureMappingDlg(frame, applier, node.id, &node, L"head", p);
    ASSERT_EQ(dlg->Model().pictureWidth, 256);
    ASSERT_EQ(dlg->Model().dpi, L"16");
    dlg->Move(10, 10);
    ASSERT_TRUE(testsupport::ShowDrawn(dlg));
    dlg->Raise();
    wxPanel* pv = dlg->Preview();
    wxImage shown;
    const auto blue = [&](int x, int y) {
        return shown.GetBlue(x, y) > 150 && shown.GetRed(x, y) < 110 && shown.GetGreen(x, y) < 110;
    };
    // The preview as the screen shows it, once it shows the part's middle
    // (the preview paints the picture when the server has shown it).
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        const wxRect r = pv->GetScreenRect();
        const wxImage screen = testsupport::GrabScreen();
        if (r.IsEmpty() || !wxRect(screen.GetSize()).Contains(r)) return false;
        shown = screen.GetSubImage(r);
        return blue(shown.GetWidth() / 2 + 3, shown.GetHeight() / 2 + 3);
    }));
    Screenshot("texture_dlg_head.png");
    // The part covers the preview's middle, and about a third of the preview.
    int count = 0;
    for (int y = 0; y < shown.GetHeight(); ++y)
        for (int x = 0; x < shown.GetWidth(); ++x) count += blue(x, y);
    EXPECT_GT(count, shown.GetWidth() * shown.GetHeight() / 6)
        << count << " of " << shown.GetWidth() * shown.GetHeight();
    EXPECT_TRUE(blue(shown.GetWidth() / 2 + 3, shown.GetHeight() / 2 + 3));
    // Outside the part the picture is shaded.
    EXPECT_FALSE(blue(shown.GetWidth() / 2, 2));
    dlg->Destroy();
    frame->Destroy();
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
}

}  // namespace
