#include "platform/ui/WxPlatform.h"

#include <dlfcn.h>

#include <future>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/utils.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

#include "platform/FileDialogPlace.h"
#include "platform/Prompt.h"

namespace plat {
namespace {

// The window a box or file dialog belongs to: the innermost modal dialog that
// is up, else the main window. A box raised while the run dialog is up (by
// it, by its model or by a worker) then stays with the dialog: GTK presents a
// box's parent before it shows the box, and a box of the main window would
// leave the main window stacked over the dialog once it closes.
wxWindow* PromptParent() {
    wxWindow* modal = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal() && d->IsShown()) modal = d;
    if (modal) return modal;
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

std::vector<PromptRequest>& BoxesUp() {
    static std::vector<PromptRequest> boxes;  // UI thread only
    return boxes;
}

std::vector<std::wstring>& ChoosersUp() {
    static std::vector<std::wstring> choosers;  // UI thread only
    return choosers;
}

// A chooser shown modally, named in ChoosersOnScreen while it is up.
int ShowChooser(wxDialog& chooser) {
    ChoosersUp().push_back(chooser.GetTitle().ToStdWstring());
    const int r = chooser.ShowModal();
    ChoosersUp().pop_back();
    return r;
}

// A label, or the toolkit's own where the program gave none.
wxMessageDialog::ButtonLabel PromptButtonLabel(const std::wstring& text, int stockId) {
    return text.empty() ? wxMessageDialog::ButtonLabel(stockId)
                        : wxMessageDialog::ButtonLabel(wxString(text));
}

// The buttons in the program's own words: GTK would label them in its
// locale's (OK, Cancel under LANG=C) beside the program's Chinese texts.
void LabelWxMessageButtons(wxMessageDialog& dlg, unsigned type, const PromptButtonLabels& l) {
    auto label = PromptButtonLabel;
    switch (type) {
        case MB_OKCANCEL:
            dlg.SetOKCancelLabels(label(l.ok, wxID_OK), label(l.cancel, wxID_CANCEL));
            break;
        case MB_RETRYCANCEL:
            dlg.SetOKCancelLabels(label(l.retry, wxID_RETRY), label(l.cancel, wxID_CANCEL));
            break;
        case MB_YESNO:
            dlg.SetYesNoLabels(label(l.yes, wxID_YES), label(l.no, wxID_NO));
            break;
        case MB_YESNOCANCEL:
            dlg.SetYesNoCancelLabels(label(l.yes, wxID_YES), label(l.no, wxID_NO),
                                     label(l.cancel, wxID_CANCEL));
            break;
        case MB_ABORTRETRYIGNORE:
            dlg.SetYesNoCancelLabels(label(l.abort, wxID_ABORT), label(l.retry, wxID_RETRY),
                                     label(l.ignore, wxID_IGNORE));
            break;
        default:
            if (!l.ok.empty()) dlg.SetOKLabel(wxString(l.ok));
            break;
    }
}

int ShowWxMessageBox(const PromptRequest& req) {
    long style = wxCENTRE;
    const unsigned type = req.flags & MB_TYPEMASK;
    switch (type) {
        case MB_OKCANCEL:
        case MB_RETRYCANCEL:
            style |= wxOK | wxCANCEL;
            if (req.flags & MB_DEFBUTTON2) style |= wxCANCEL_DEFAULT;
            break;
        case MB_YESNO:
            style |= wxYES_NO;
            if (req.flags & MB_DEFBUTTON2) style |= wxNO_DEFAULT;
            break;
        case MB_YESNOCANCEL:
        case MB_ABORTRETRYIGNORE:
            style |= wxYES_NO | wxCANCEL;
            break;
        default:
            style |= wxOK;
            break;
    }
    switch (req.flags & MB_ICONMASK) {
        case MB_ICONERROR:
            style |= wxICON_ERROR;
            break;
        case MB_ICONQUESTION:
            style |= wxICON_QUESTION;
            break;
        case MB_ICONWARNING:
            style |= wxICON_WARNING;
            break;
        case MB_ICONINFORMATION:
            style |= wxICON_INFORMATION;
            break;
        default:
            break;
    }
    wxMessageDialog dlg(PromptParent(), wxString(req.text),
                        req.caption.empty() ? wxString("OrvoVuveza") : wxString(req.caption),
                        style);
    LabelWxMessageButtons(dlg, type, PromptButtons());
    PromptRequest shown = req;
    shown.caption = dlg.GetCaption().ToStdWstring();
    BoxesUp().push_back(shown);
    const int r = dlg.ShowModal();
    BoxesUp().pop_back();
    switch (type) {
        case MB_ABORTRETRYIGNORE:
            return r == wxID_YES ? IDABORT : r == wxID_NO ? IDRETRY : IDIGNORE;
        case MB_RETRYCANCEL:
            return r == wxID_OK ? IDRETRY : IDCANCEL;
        default:
            break;
    }
    switch (r) {
        case wxID_OK:
            return IDOK;
        case wxID_YES:
            return IDYES;
        case wxID_NO:
            return IDNO;
        default:
            return type == MB_OK ? IDOK : IDCANCEL;
    }
}

// "Text (*.txt)|*.txt|All (*.*)|*.*||" -> wx wildcard "Text (*.txt)|*.txt|All (*.*)|*.*"
wxString WxWildcard(const std::wstring& filter) {
    std::wstring f = filter;
    while (!f.empty() && f.back() == L'|') f.pop_back();
    return f.empty() ? wxString("*") : wxString(f);
}

std::optional<std::wstring> ShowWxFileDialog(const FileDialogRequest& req) {
    wxWindow* parent = PromptParent();
    const FileDialogStart start =
        ChooseFileDialogStart(req, LastFileDialogFolder(req), wxGetHomeDir().ToStdWstring());
    std::wstring chosen;
    if (req.folder) {
        wxDirDialog dlg(parent, ChooserTitle(req), wxString(start.folder));
        KeepWithinWorkArea(dlg);
        if (ShowChooser(dlg) != wxID_OK) return std::nullopt;
        chosen = dlg.GetPath().ToStdWstring();
    } else {
        const long style =
            req.save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        wxFileDialog dlg(parent, ChooserTitle(req), wxString(start.folder), wxString(start.name),
                         WxWildcard(req.filter), style);
        KeepWithinWorkArea(dlg);
        if (ShowChooser(dlg) != wxID_OK) return std::nullopt;
        chosen = dlg.GetPath().ToStdWstring();
    }
    RememberFileDialogFolder(req, chosen);
    return chosen;
}

// Windows under a modal dialog change while it is up (the panes follow the
// analysis, the properties grid lays its columns out again), yet only the
// strips the dialog leaves uncovered are drawn then, and its closing redraws
// only what it covered: the properties pane kept a column divider of a
// layout it no longer had through its values. Once no modal dialog is left,
// every window is drawn afresh.
class RedrawAfterModal : public wxModalDialogHook {
protected:
    int Enter(wxDialog*) override { return wxID_NONE; }
    void Exit(wxDialog* closing) override {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxDialog*>(w); d && d != closing && d->IsModal()) return;
        if (!wxTheApp) return;
        wxTheApp->CallAfter([] {
            for (wxWindow* w : wxTopLevelWindows)
                if (w->IsShown() && !dynamic_cast<wxDialog*>(w)) w->Refresh();
        });
    }
};

}  // namespace

wxString ChooserTitle(const FileDialogRequest& req) {
    if (!req.title.empty()) return wxString(req.title);
    return req.folder ? wxString(wxDirSelectorPromptStr) : wxString(wxFileSelectorPromptStr);
}

void KeepWithinWorkArea(wxDialog& chooser) {
    const int display =
        wxDisplay::GetFromWindow(chooser.GetParent() ? chooser.GetParent() : &chooser);
    const wxRect area =
        wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    chooser.SetWindowStyleFlag(chooser.GetWindowStyleFlag() | wxRESIZE_BORDER);
    chooser.SetMaxSize(area.GetSize());
}

namespace {

#ifdef __WXGTK__
// GTK's and GDK's own calls on a window's widget. Looked up, not linked: GTK
// comes with wx, its headers are not needed for these few calls.
struct GtkCalls {
    using WidgetWindowFn = void* (*)(void*);
    using WindowIntFn = int (*)(void*);
    using GetSizeFn = void (*)(void*, int*, int*);
    using ResizeFn = void (*)(void*, int, int);
    WidgetWindowFn widgetWindow =
        reinterpret_cast<WidgetWindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    WindowIntFn state = reinterpret_cast<WindowIntFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_state"));
    WindowIntFn width = reinterpret_cast<WindowIntFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_width"));
    WindowIntFn height =
        reinterpret_cast<WindowIntFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_height"));
    WindowIntFn allocatedWidth =
        reinterpret_cast<WindowIntFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
    WindowIntFn allocatedHeight =
        reinterpret_cast<WindowIntFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
    GetSizeFn getSize = reinterpret_cast<GetSizeFn>(dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
    ResizeFn resize = reinterpret_cast<ResizeFn>(dlsym(RTLD_DEFAULT, "gtk_window_resize"));
    bool Complete() const {
        return widgetWindow && state && width && height && allocatedWidth && allocatedHeight &&
               getSize && resize;
    }
};

const GtkCalls& Gtk() {
    static const GtkCalls calls;
    return calls;
}
#endif

}  // namespace

// No window of the program is smaller; the placeholders are.
constexpr int kSmallestPlaced = 100;  // pixels

bool IsPlacedOnScreen(wxTopLevelWindow& window) {
    if (!window.IsShown()) return false;
#ifdef __WXGTK__
    const GtkCalls& gtk = Gtk();
    void* widget = window.GetHandle();
    if (!gtk.Complete() || !widget) return false;
    void* gdkWindow = gtk.widgetWindow(widget);
    if (!gdkWindow) return false;  // not realised yet
    // GDK's window state: withdrawn until the X server has mapped it.
    constexpr int kWithdrawn = 1 << 0;
    // GDK learns a top-level window's size from the X server's notices only.
    return (gtk.state(gdkWindow) & kWithdrawn) == 0 && gtk.width(gdkWindow) >= kSmallestPlaced &&
           gtk.height(gdkWindow) >= kSmallestPlaced;
#else
    return true;
#endif
}

bool IsLaidOutOnScreen(wxTopLevelWindow& window) {
    if (!IsPlacedOnScreen(window)) return false;
#ifdef __WXGTK__
    const GtkCalls& gtk = Gtk();
    void* widget = window.GetHandle();
    return gtk.allocatedWidth(widget) >= kSmallestPlaced &&
           gtk.allocatedHeight(widget) >= kSmallestPlaced;
#else
    return true;
#endif
}

void RelayoutAtPresentSize(wxTopLevelWindow& window) {
#ifdef __WXGTK__
    if (window.IsMaximized() || window.IsFullScreen() || !IsPlacedOnScreen(window)) return;
    const GtkCalls& gtk = Gtk();
    void* gtkWindow = window.GetHandle();
    int width = 0, height = 0;  // pixels, the size the window manager gave
    gtk.getSize(gtkWindow, &width, &height);
    if (width > 0 && height > 0) gtk.resize(gtkWindow, width, height);
#else
    (void)window;
#endif
}

bool IsUiThread() {
    return wxIsMainThread() || !wxTheApp;
}

void QueueOnUiThread(std::function<void()> fn) {
    if (wxTheApp)
        wxTheApp->CallAfter(std::move(fn));
    else
        fn();
}

void PumpUntil(const std::function<bool()>& done, int stepMs) {
    while (!done()) {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_ALL);
        if (done()) return;
        wxMilliSleep(static_cast<unsigned long>(stepMs > 0 ? stepMs : 1));
    }
}

std::vector<PromptRequest> PromptsOnScreen() {
    return BoxesUp();
}

std::vector<std::wstring> ChoosersOnScreen() {
    return ChoosersUp();
}

void InstallWxPlatform() {
    static RedrawAfterModal* redraw = nullptr;  // for the whole run
    if (!redraw) {
        redraw = new RedrawAfterModal;
        redraw->Register();
    }
    SetDispatcher(QueueOnUiThread);
    SetPromptBackend([](const PromptRequest& req) {
        return CallOnUiThread<int>([req] { return ShowWxMessageBox(req); });
    });
    SetFileDialogBackend([](const FileDialogRequest& req) {
        return CallOnUiThread<std::optional<std::wstring>>([req] { return ShowWxFileDialog(req); });
    });
}

}  // namespace plat
