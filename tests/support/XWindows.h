#pragma once
// The X server's view of a process's top-level windows, for the tests that
// check what the display shows rather than what the toolkit believes: which
// windows are mapped, which one a box belongs to (WM_TRANSIENT_FOR) and how
// they are stacked. Header-only; the test executable links X11.
//
// Include after gtest and wx: Xlib's macros (None, Bool, Status) would break
// their headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace testsupport {

struct XTopWindow {
    Window id = 0;
    std::string name;                         // _NET_WM_NAME (UTF-8), else WM_NAME
    bool viewable = false;                    // mapped (and its ancestors too)
    bool popup = false;                       // override-redirect: a menu or a tip, not a window
    int x = 0, y = 0, width = 0, height = 0;  // on the root window
    Window transientFor = 0;                  // the window it belongs to, or 0
};

// Windows of other processes, and ours, come and go while a test lists them
// or types into them: a window gone in between makes the request fail (its
// result says so) instead of Xlib's default handler ending the test process.
inline int XIgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

namespace xdetail {

// The handler is global (the toolkit has its own), so it is swapped for the
// listing only.
struct QuietErrors {
    explicit QuietErrors(Display* d) : display(d), previous(XSetErrorHandler(XIgnoreErrors)) {}
    ~QuietErrors() {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
};

inline std::vector<unsigned char> Property(Display* d, Window w, const char* name, Atom type) {
    std::vector<unsigned char> bytes;
    const Atom atom = XInternAtom(d, name, True);
    if (atom == 0) return bytes;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && actual == type) {
        const size_t unit = format == 32 ? sizeof(long) : format / 8;
        bytes.assign(data, data + count * unit);
    }
    if (data) XFree(data);
    return bytes;
}

inline long Cardinal(Display* d, Window w, const char* name) {
    const std::vector<unsigned char> v = Property(d, w, name, XA_CARDINAL);
    return v.size() >= sizeof(long) ? *reinterpret_cast<const long*>(v.data()) : -1;
}

}  // namespace xdetail

// The top-level windows of process `pid`, bottom of the stack first: the
// window manager's stacking list where one keeps it, else the X server's
// own order of the root window's children (a bare server).
inline std::vector<XTopWindow> XTopWindowsOf(Display* d, long pid) {
    xdetail::QuietErrors quiet(d);
    const Window root = DefaultRootWindow(d);
    std::vector<Window> order;
    const std::vector<unsigned char> stacking =
        xdetail::Property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!stacking.empty()) {
        const auto* ids = reinterpret_cast<const unsigned long*>(stacking.data());
        order.assign(ids, ids + stacking.size() / sizeof(unsigned long));
    } else {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, root, &r, &parent, &children, &n)) order.assign(children, children + n);
        if (children) XFree(children);
    }
    std::vector<XTopWindow> found;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (Window w : order) {
        if (xdetail::Cardinal(d, w, "_NET_WM_PID") != pid) continue;
        XWindowAttributes attr;
        if (!XGetWindowAttributes(d, w, &attr)) continue;
        XTopWindow t;
        t.id = w;
        t.viewable = attr.map_state == IsViewable;
        t.popup = attr.override_redirect;
        Window child = 0;
        XTranslateCoordinates(d, w, root, 0, 0, &t.x, &t.y, &child);
        t.width = attr.width;
        t.height = attr.height;
        const std::vector<unsigned char> name = xdetail::Property(d, w, "_NET_WM_NAME", utf8);
        t.name.assign(name.begin(), name.end());
        if (t.name.empty()) {
            const std::vector<unsigned char> plain = xdetail::Property(d, w, "WM_NAME", XA_STRING);
            t.name.assign(plain.begin(), plain.end());
        }
        Window owner = 0;
        if (XGetTransientForHint(d, w, &owner)) t.transientFor = owner;
        found.push_back(t);
    }
    return found;
}

// Where `name` starts the title of a viewable window (not a tip or a menu)
// in `windows`: its index, or -1.
inline int XIndexOfShown(const std::vector<XTopWindow>& windows, const std::string& name) {
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].viewable && !windows[i].popup && windows[i].name.rfind(name, 0) == 0)
            return static_cast<int>(i);
    return -1;
}

// Asks window `w` to close as a window manager's close button would.
inline void XSendDeleteWindow(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

// A key typed into window `w` as the keyboard would, with the modifier
// `state` (ControlMask, ShiftMask) held. No event mask: it goes to the client
// that made the window, which hands it to its focused widget.
inline void XSendKey(Display* d, Window w, KeySym key, unsigned int state = 0) {
    for (const int type : {KeyPress, KeyRelease}) {
        XEvent ev{};
        ev.xkey.type = type;
        ev.xkey.display = d;
        ev.xkey.window = w;
        ev.xkey.root = DefaultRootWindow(d);
        ev.xkey.subwindow = 0;
        ev.xkey.time = CurrentTime;
        ev.xkey.same_screen = True;
        ev.xkey.state = state;
        ev.xkey.keycode = XKeysymToKeycode(d, key);
        XSendEvent(d, w, False, NoEventMask, &ev);
    }
    XFlush(d);
}

// Return typed into window `w`: a box's default button answers.
inline void XSendReturn(Display* d, Window w) {
    XSendKey(d, w, XK_Return);
}

}  // namespace testsupport
