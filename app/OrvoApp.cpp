#include "app/OrvoApp.h"

#include <OSD.hxx>

#include "app/MainFrame.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/ui/WxPlatform.h"

wxIMPLEMENT_APP(COrvoVuvezaApp);

bool COrvoVuvezaApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    // GTK has set the C library's locale from the environment; numbers in
    // files and records must stay in the "C" form.
    plat::ResetNumericLocale();
    // Geometry-kernel failures become exceptions the operations catch.
    OSD::SetSignal(Standard_False);
    plat::InstallWxPlatform();

    frame_ = new CMainFrame();
    SetTopWindow(frame_);

    OrvoLogService& log = OrvoLogService::Instance();
    log.BindTracer(plat::FromPath(plat::ProgramDir()));
    log.Op("App", "AppStart", true, LoadResString(41001), "{}");

    frame_->Show();
    return true;
}

int COrvoVuvezaApp::OnExit() {
    OrvoLogService::Instance().Shutdown();
    return wxApp::OnExit();
}
