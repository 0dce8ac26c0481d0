#include "platform/ui/DisplayTime.h"

#include <wx/utils.h>

// After wx: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace plat {
namespace {

Bool IsPropertyChangeOf(Display*, XEvent* e, XPointer window) {
    return e->type == PropertyNotify &&
           e->xproperty.window == *reinterpret_cast<const Window*>(window);
}

}  // namespace

std::optional<uint32_t> DisplayTimeNow() {
    const wxDisplayInfo info = wxGetDisplayInfo();
    auto* d = static_cast<Display*>(info.dpy);
    if (info.type != wxDisplayX11 || !d) return std::nullopt;
    // The server stamps the change of a property with its time: an empty
    // append to a window of our own, never shown, that only this asks about.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    Window w = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    if (w == 0) return std::nullopt;
    const Atom mark = XInternAtom(d, "ORVO_TIME_MARK", False);
    XChangeProperty(d, w, mark, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e{};
    // Takes only this window's event from the queue; the toolkit's stay.
    XIfEvent(d, &e, IsPropertyChangeOf, reinterpret_cast<XPointer>(&w));
    XDestroyWindow(d, w);
    XFlush(d);
    return static_cast<uint32_t>(e.xproperty.time);
}

}  // namespace plat
