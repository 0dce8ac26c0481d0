#include "platform/ui/WindowManager.h"

#include <wx/utils.h>

// After wx: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace plat {
namespace {

// The window named by `w`'s _NET_SUPPORTING_WM_CHECK property, or 0.
Window SupportingWmCheck(Display* d, Window w, Atom check) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return found;
}

int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

bool WindowManagerRunning() {
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (info.type == wxDisplayWayland) return true;
    auto* d = static_cast<Display*>(info.dpy);
    if (info.type != wxDisplayX11 || !d) return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return false;
    // The root names the manager's own window, which names itself: a stale
    // property left by a manager that has gone names a window that is gone
    // (the query fails quietly).
    XSync(d, False);
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(IgnoreError);
    const Window wm = SupportingWmCheck(d, DefaultRootWindow(d), check);
    const bool running = wm != 0 && SupportingWmCheck(d, wm, check) == wm;
    XSync(d, False);
    XSetErrorHandler(previous);
    return running;
}

}  // namespace plat
