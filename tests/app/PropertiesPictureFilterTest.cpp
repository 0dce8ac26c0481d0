// The properties pane's texture page (a real window under Xvfb with
// GDK_BACKEND=x11): its picture row offers every format the picture loader
// reads.
#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/propgrid/props.h>

#include "app/PropertiesWnd.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Picture.h"
#include "support/wx/WxTestApp.h"

namespace {

// Puts one box part in a fresh document, shows its texture page in the pane, then reads the file
// wildcard off the row labelled with string 43275. Each entry of plat::kPictureFormats must have
// its patterns in that wildcard.
TEST(PictureFilters, PropertiesPictureRowOffersEveryFormatTheLoaderReads) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
    IViewFrame viewFrame;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
    auto* pane = new CPropertiesWnd(frame, viewFrame);
    COrvoVuvezaDoc doc;
    const int32_t id =
        doc.EnsureScene().AddPartNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), L"box", {});
    pane->ShowNodeTexture(*doc.Scene()->FindNode(id), doc);

    // Stays as it is when no row has the label, so the failure messages below tell a missing row
    // from a missing format.
    wxString wildcard = "<no picture row>";
    const wxString label(LoadResString(43275));
    for (wxPropertyGridIterator it = pane->Grid()->GetIterator(); !it.AtEnd(); ++it)
        if ((*it)->GetLabel() == label)
            wildcard = (*it)->GetAttribute(wxPG_FILE_WILDCARD).GetString();
    const std::wstring offered = wildcard.ToStdWstring();
    // The patterns must appear as one unbroken piece: the same extensions in another order would
    // fail.
    for (const plat::PictureFormat& format : plat::kPictureFormats)
        EXPECT_NE(offered.find(format.patterns), std::wstring::npos)
            << format.name << " in " << wildcard;
    frame->Destroy();
}

}  // namespace
