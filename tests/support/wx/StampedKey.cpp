/*
 * Builds a key press and its release by hand and puts both into GDK's event queue with a time the
 * caller picks. The GDK, GTK and GLib functions are looked up by name at run time and kept in one
 * table, built on first use and shared by later calls. Each event is written through a local copy
 * of the struct layout, then read back through GDK's own accessors before it is queued, so a
 * layout mismatch ends in false rather than a garbled key.
 */
#include "support/wx/StampedKey.h"

#include <dlfcn.h>

#include <wx/toplevel.h>
#include <wx/window.h>

namespace testsupport {
namespace {

// GTK 3's key event as its public headers lay it out (the layout is part of
// the toolkit's fixed interface); GTK comes with wx, its headers do not, and
// these few calls are looked up rather than linked.
struct GdkKeyEvent {
    int type;
    void* window;
    signed char sendEvent;
    uint32_t time;
    unsigned state;
    unsigned keyval;
    int length;
    char* string;
    uint16_t hardwareKeycode;
    uint8_t group;
    unsigned isModifier : 1;
};
constexpr int kGdkKeyPress = 8;
constexpr int kGdkKeyRelease = 9;

// Filled in by GDK, which returns an array of these, so field order and types must match GDK's own
// struct.
struct GdkKeymapKey {
    unsigned keycode;
    int group;
    int level;
};

template <typename F>
F Find(const char* name) {
    // Searches the libraries already loaded into the process, and gives null for a name none of
    // them exports.
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

struct GdkCalls {
    void* (*eventNew)(int) = Find<void* (*)(int)>("gdk_event_new");
    void (*eventPut)(const void*) = Find<void (*)(const void*)>("gdk_event_put");
    void (*eventFree)(void*) = Find<void (*)(void*)>("gdk_event_free");
    uint32_t (*eventTime)(const void*) = Find<uint32_t (*)(const void*)>("gdk_event_get_time");
    int (*eventKeyval)(const void*,
                       unsigned*) = Find<int (*)(const void*, unsigned*)>("gdk_event_get_keyval");
    int (*eventKeycode)(const void*,
                        uint16_t*) = Find<int (*)(const void*, uint16_t*)>("gdk_event_get_keycode");
    void (*eventSetDevice)(void*, void*) = Find<void (*)(void*, void*)>("gdk_event_set_device");
    void (*eventSetSourceDevice)(void*, void*) =
        Find<void (*)(void*, void*)>("gdk_event_set_source_device");
    void* (*widgetWindow)(void*) = Find<void* (*)(void*)>("gtk_widget_get_window");
    void* (*windowDisplay)(void*) = Find<void* (*)(void*)>("gdk_window_get_display");
    void* (*defaultSeat)(void*) = Find<void* (*)(void*)>("gdk_display_get_default_seat");
    void* (*seatKeyboard)(void*) = Find<void* (*)(void*)>("gdk_seat_get_keyboard");
    void* (*keymapFor)(void*) = Find<void* (*)(void*)>("gdk_keymap_get_for_display");
    int (*keymapEntries)(void*, unsigned, GdkKeymapKey**, int*) =
        Find<int (*)(void*, unsigned, GdkKeymapKey**, int*)>("gdk_keymap_get_entries_for_keyval");
    unsigned (*keyvalFromName)(const char*) =
        Find<unsigned (*)(const char*)>("gdk_keyval_from_name");
    void* (*objectRef)(void*) = Find<void* (*)(void*)>("g_object_ref");
    void (*free)(void*) = Find<void (*)(void*)>("g_free");

    // A single missing function rules out the whole table, so callers test this once and then call
    // any member without a null check.
    bool Complete() const {
        return eventNew && eventPut && eventFree && eventTime && eventKeyval && eventKeycode &&
               eventSetDevice && eventSetSourceDevice && widgetWindow && windowDisplay &&
               defaultSeat && seatKeyboard && keymapFor && keymapEntries && keyvalFromName &&
               objectRef && free;
    }
};

const GdkCalls& Gdk() {
    static const GdkCalls calls;
    return calls;
}

}  // namespace

bool PutStampedKey(wxWindow* window, const char* key, uint32_t time) {
    const GdkCalls& gdk = Gdk();
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    // Complete() has to come first, as everything below calls through the table. The top-level
    // window needs a native handle before GTK can be asked for its GDK window.
    if (!gdk.Complete() || !top || !top->GetHandle()) return false;
    void* gdkWindow = gdk.widgetWindow(top->GetHandle());
    if (!gdkWindow) return false;
    void* display = gdk.windowDisplay(gdkWindow);
    const unsigned keyval = gdk.keyvalFromName(key);
    GdkKeymapKey* entries = nullptr;
    int count = 0;
    // A name GDK does not know yields a key value that no physical key produces, so it ends here
    // too, with no entries.
    if (!gdk.keymapEntries(gdk.keymapFor(display), keyval, &entries, &count) || count < 1)
        return false;
    // The first entry is enough when several keys produce the same value. Both numbers are copied
    // out because the array is freed next.
    const auto keycode = static_cast<uint16_t>(entries[0].keycode);
    const auto group = static_cast<uint8_t>(entries[0].group);
    gdk.free(entries);
    void* keyboard = gdk.seatKeyboard(gdk.defaultSeat(display));
    for (const int type : {kGdkKeyPress, kGdkKeyRelease}) {
        void* event = gdk.eventNew(type);
        auto* k = static_cast<GdkKeyEvent*>(event);
        // eventFree drops the reference the event holds on its window; without the extra one here,
        // each round would take one away from the live window.
        k->window = gdk.objectRef(gdkWindow);  // the event's own reference
        k->time = time;
        k->keyval = keyval;
        k->hardwareKeycode = keycode;
        k->group = group;
        if (keyboard) {
            gdk.eventSetDevice(event, keyboard);
            gdk.eventSetSourceDevice(event, keyboard);
        }
        // The toolkit reads back what was written: the layout holds.
        unsigned readKeyval = 0;
        uint16_t readKeycode = 0;
        const bool laidOut = gdk.eventTime(event) == time && gdk.eventKeyval(event, &readKeyval) &&
                             readKeyval == keyval && gdk.eventKeycode(event, &readKeycode) &&
                             readKeycode == keycode;
        // The event is freed on both paths, since the queue never takes over this one.
        if (laidOut) gdk.eventPut(event);  // queues a copy
        gdk.eventFree(event);
        if (!laidOut) return false;
    }
    return true;
}

}  // namespace testsupport
