#pragma once
// The one host of an OCCT viewer inside a wx window, shared by the 3D view
// and the run dialog's preview.
//
// OCCT draws with its own OpenGL context into the X11 window of a wx child.
// The child is a wxGLCanvas with depth and stencil buffers, so that its X
// visual is complete for OCCT's context; wx itself never draws into it.
// GTK realises the native window late (after the frame is shown), so the
// view is bound to it at the first size or paint event where the window is
// shown on screen; the owner learns of it through OnHostRealised(). A
// reparented window (a notebook page moved elsewhere) gets a new X window,
// and the host binds the view again.
//
// Needs GDK's X11 back end (GDK_BACKEND=x11); under Wayland no viewer is
// created. UI thread only.
#include <AIS_InteractiveContext.hxx>
#include <Aspect_Window.hxx>
#include <OpenGl_GraphicDriver.hxx>
#include <V3d_View.hxx>
#include <V3d_Viewer.hxx>

#include <wx/glcanvas.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// A new OpenGL driver on the X display wx draws with (initialised). Null,
// with the reason in `error`, when there is no X11 display or OpenGL cannot
// start. Kernel failures are caught here.
Handle(OpenGl_GraphicDriver) CreateOcctGraphicDriver(std::string* error = nullptr);

// A viewer over the driver with the default lights switched on.
Handle(V3d_Viewer) CreateOcctViewer(const Handle(Graphic3d_GraphicDriver) & driver);

// A window of the given size in pixels that is never mapped: views that
// render only into pictures (tests, thumbnails, benchmarks). Null on failure.
Handle(Aspect_Window)
    CreateOffscreenWindow(const Handle(OpenGl_GraphicDriver) & driver, int width, int height);

// The pixels of a rendered view: top row first, 3 bytes (R, G, B) each.
struct ViewPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* At(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

// Renders the view and copies its colour buffer. False when the view has no
// window or the read fails (kernel failures are caught).
bool GrabViewPixels(const Handle(V3d_View) & view, ViewPixels& out);

// Writes the pixels to a PNG file.
bool WriteViewPixelsPng(const ViewPixels& pixels, const std::string& path);

class OcctViewHost : public wxGLCanvas {
public:
    OcctViewHost(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = 0);
    ~OcctViewHost() override;

    // The view drawn in this window. Bound to the native window at once when
    // it is realised and shown, else at the first size or paint that finds it
    // so. A null view unbinds.
    void SetView(const Handle(V3d_View) & view);
    const Handle(V3d_View) & View() const { return view_; }
    // True while the view draws into this window.
    bool IsBound() const { return !window_.IsNull(); }
    // Unmaps the OCCT window and forgets it and the view; the caller removes
    // the view from its viewer (V3d_View::Remove) before releasing it.
    void ReleaseView();

    // True once the native window exists and is shown on screen; tries to
    // bind a view that waits.
    bool EnsureBound();
    // True when GTK has realised the native window and it is shown on screen.
    bool NativeWindowReady() const;

protected:
    // Called once, the first time the native window is realised and shown
    // (from a size or paint event): the owner creates its viewer here.
    virtual void OnHostRealised() {}
    // Paint: redraws the bound view. Owners that draw more override it.
    virtual void RedrawView();

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);

    bool BindWindow();
    // Resizes the view to its X window when the window's size differs from
    // the one the view last drew at (always when `force`).
    void FollowWindowSize(bool force);

    Handle(V3d_View) view_;
    Handle(Aspect_Window) window_;
    unsigned long boundXid_ = 0;
    bool realisedOnce_ = false;
    int drawnWidth_ = 0;  // pixels, the X window's size at the last resize of the view
    int drawnHeight_ = 0;
};

}  // namespace plat
