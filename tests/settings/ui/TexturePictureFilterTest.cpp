// The texture dialog's picture browser (a real window under Xvfb with
// GDK_BACKEND=x11): it offers every format the picture loader reads. The
// test answers the file dialog itself, so nothing waits for a user.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include <optional>
#include <string>
#include <vector>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "platform/Picture.h"
#include "platform/Prompt.h"
#include "settings/ui/TextureMappingDlg.h"
#include "support/wx/WxTestApp.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

TEST(PictureFilters, TextureDialogBrowseOffersEveryFormatTheLoaderReads) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    settingstest::IsolatedProfile profile;
    int32_t id = -1;
    auto doc = settingstest::DocWithPart(id);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "host");
    settings::DocTextureApplier applier(*doc);
    SceneNode* node = doc->Scene()->FindNode(id);
    auto* dlg = new settings::ui::CTextureMappingDlg(frame, applier, id, node, L"Box",
                                                     TextureMappingParams{});

    std::vector<std::wstring> filters;
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest& r) {
        filters.push_back(r.filter);
        return std::optional<std::wstring>();  // cancelled: the dialog stays as it is
    });
    dlg->OnBrowse();
    plat::SetFileDialogAnswerer(nullptr);

    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0], plat::PictureFileFilter());
    for (const plat::PictureFormat& format : plat::kPictureFormats)
        EXPECT_NE(filters[0].find(format.patterns), std::wstring::npos) << format.name;
    dlg->Destroy();
    frame->Destroy();
}

}  // namespace
