#include "platform/ui/OcctViewHost.h"

#include <Aspect_DisplayConnection.hxx>
#include <Image_PixMap.hxx>
#include <Standard_Failure.hxx>
#include <Xw_Window.hxx>

#include <wx/dcclient.h>
#include <wx/utils.h>

#include <new>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace plat {

namespace {

// Depth and stencil: OCCT's context refuses a visual without them (the
// kernel calls it incomplete and draws nothing in depth order).
wxGLAttributes CanvasAttributes() {
    wxGLAttributes attrs;
    attrs.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).Stencil(8).EndList();
    if (!wxGLCanvas::IsDisplaySupported(attrs)) {
        attrs.Reset();
        attrs.PlatformDefaults().RGBA().DoubleBuffer().Depth(16).EndList();
    }
    return attrs;
}

Handle(Aspect_DisplayConnection) DisplayOf(const Handle(V3d_View) & view) {
    if (view.IsNull() || view->Viewer().IsNull() || view->Viewer()->Driver().IsNull()) return {};
    return view->Viewer()->Driver()->GetDisplayConnection();
}

}  // namespace

Handle(OpenGl_GraphicDriver) CreateOcctGraphicDriver(std::string* error) {
    // The X display wx uses, so that window ids and OCCT's context live on
    // one connection; wx keeps it open for the life of the process.
    _XDisplay* xdisplay = wxGetX11Display();
    if (!xdisplay) {
        if (error) *error = "no X11 display (the viewer needs GDK_BACKEND=x11)";
        return {};
    }
    try {
        OCC_CATCH_SIGNALS
        Handle(Aspect_DisplayConnection) connection =
            new Aspect_DisplayConnection(reinterpret_cast<Aspect_XDisplay*>(xdisplay));
        Handle(OpenGl_GraphicDriver) driver = new OpenGl_GraphicDriver(connection, false);
        if (!driver->InitContext()) {
            if (error) *error = "OpenGL could not be initialised";
            return {};
        }
        return driver;
    } catch (const Standard_Failure& failure) {
        if (error)
            *error = failure.GetMessageString() ? failure.GetMessageString() : "OCCT failure";
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
    }
    return {};
}

Handle(V3d_Viewer) CreateOcctViewer(const Handle(Graphic3d_GraphicDriver) & driver) {
    Handle(V3d_Viewer) viewer = new V3d_Viewer(driver);
    viewer->SetDefaultLights();
    viewer->SetLightOn();
    return viewer;
}

Handle(Aspect_Window)
    CreateOffscreenWindow(const Handle(OpenGl_GraphicDriver) & driver, int width, int height) {
    if (driver.IsNull() || width <= 0 || height <= 0) return {};
    try {
        OCC_CATCH_SIGNALS
        Handle(Xw_Window) window =
            new Xw_Window(driver->GetDisplayConnection(), "offscreen", 0, 0, width, height);
        window->SetVirtual(true);
        return window;
    } catch (const Standard_Failure&) {
        return {};
    }
}

bool GrabViewPixels(const Handle(V3d_View) & view, ViewPixels& out) {
    out = ViewPixels();
    if (view.IsNull() || view->Window().IsNull()) return false;
    try {
        OCC_CATCH_SIGNALS
        int w = 0, h = 0;
        view->Window()->Size(w, h);
        if (w <= 0 || h <= 0) return false;
        Image_PixMap image;
        if (!image.InitZero(Image_Format_RGB, w, h)) return false;
        if (!view->ToPixMap(image, w, h, Graphic3d_BT_RGB)) return false;
        out.width = w;
        out.height = h;
        out.rgb.resize(size_t(w) * h * 3);
        // Row(0) is the top row whatever the pixmap's memory order.
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = image.Row(y);
            std::copy(row, row + size_t(w) * 3, out.rgb.begin() + size_t(y) * w * 3);
        }
        return true;
    } catch (const Standard_Failure&) {
        out = ViewPixels();
        return false;
    }
}

bool WriteViewPixelsPng(const ViewPixels& pixels, const std::string& path) {
    if (pixels.width <= 0 || pixels.height <= 0) return false;
    return stbi_write_png(path.c_str(), pixels.width, pixels.height, 3, pixels.rgb.data(),
                          pixels.width * 3) != 0;
}

OcctViewHost::OcctViewHost(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                           long style)
    : wxGLCanvas(parent, CanvasAttributes(), id, pos, size, style | wxFULL_REPAINT_ON_RESIZE) {
    // OCCT paints every pixel: no background erase, no flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &OcctViewHost::OnPaint, this);
    Bind(wxEVT_SIZE, &OcctViewHost::OnSize, this);
}

OcctViewHost::~OcctViewHost() {
    ReleaseView();
}

void OcctViewHost::SetView(const Handle(V3d_View) & view) {
    if (view != view_) ReleaseView();
    view_ = view;
    if (!view_.IsNull()) EnsureBound();
}

void OcctViewHost::ReleaseView() {
    if (!window_.IsNull()) {
        try {
            OCC_CATCH_SIGNALS
            window_->Unmap();
        } catch (const Standard_Failure&) {
        }
    }
    window_.Nullify();
    view_.Nullify();
    boundXid_ = 0;
    drawnWidth_ = drawnHeight_ = 0;
}

bool OcctViewHost::NativeWindowReady() const {
    return IsShownOnScreen() && GetXWindow() != 0;
}

bool OcctViewHost::EnsureBound() {
    if (!NativeWindowReady()) return false;
    if (!realisedOnce_) {
        realisedOnce_ = true;
        OnHostRealised();  // may create the view and call SetView
    }
    if (view_.IsNull()) return true;
    if (!window_.IsNull() && boundXid_ == GetXWindow()) return true;
    return BindWindow();
}

bool OcctViewHost::BindWindow() {
    Handle(Aspect_DisplayConnection) display = DisplayOf(view_);
    if (display.IsNull()) return false;
    try {
        OCC_CATCH_SIGNALS
        const unsigned long xid = GetXWindow();
        Handle(Xw_Window) window = new Xw_Window(display, Aspect_Drawable(xid));
        view_->SetWindow(window);
        if (!window->IsMapped()) window->Map();
        window_ = window;
        boundXid_ = xid;
        view_->MustBeResized();
        window->Size(drawnWidth_, drawnHeight_);
        return true;
    } catch (const Standard_Failure&) {
        window_.Nullify();
        boundXid_ = 0;
        return false;
    }
}

void OcctViewHost::RedrawView() {
    if (view_.IsNull() || window_.IsNull()) return;
    try {
        OCC_CATCH_SIGNALS
        view_->Redraw();
    } catch (const Standard_Failure&) {
    }
}

void OcctViewHost::FollowWindowSize(bool force) {
    if (view_.IsNull() || window_.IsNull()) return;
    try {
        OCC_CATCH_SIGNALS
        int width = 0, height = 0;
        window_->Size(width, height);
        if (!force && width == drawnWidth_ && height == drawnHeight_) return;
        view_->MustBeResized();
        drawnWidth_ = width;
        drawnHeight_ = height;
    } catch (const Standard_Failure&) {
    }
}

void OcctViewHost::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);  // validates the region; OCCT draws, not wx
    EnsureBound();
    // A window realised inside a frame already on screen (a document opened
    // into a new tab, as a restored autosave is) can be bound while X still
    // has it at its first 1 x 1 pixel; GTK then gives it its size with no
    // size event to follow, and the view would keep drawing 1 x 1 (black).
    FollowWindowSize(false);
    RedrawView();
}

void OcctViewHost::OnSize(wxSizeEvent& event) {
    event.Skip();
    if (!EnsureBound() || view_.IsNull() || window_.IsNull()) return;
    FollowWindowSize(true);
    RedrawView();
}

}  // namespace plat
