/*
 * Offers the tracer, recorder and call-trace classes as plain functions on opaque handles. An Init
 * function returns a handle only after the object has started, and the matching Release must end
 * it. Handles made without a path also take a collector reference, which is noted in a set so that
 * Release knows whether to give one back. The recorder's trace functions accept a null handle and
 * then use one default recorder, and call traces share a single object per process.
 */
#include "tracer/lib/Exports.h"

#include <mutex>
#include <new>
#include <set>

#include "tracer/CollectorLifetime.h"
#include "tracer/TracingProcess.h"

namespace {

constexpr int kVersion = 0x10000;

// Handles that took a collector reference: only their release drops one, so
// a path-form handle never ends a reference another handle took.
struct Handles {
    std::mutex mutex;
    std::set<const void*> withRef;
    void Add(const void* h) {
        std::lock_guard<std::mutex> lock(mutex);
        withRef.insert(h);
    }
    bool Take(const void* h) {
        std::lock_guard<std::mutex> lock(mutex);
        // Erasing tests and removes in one step under the lock, so a noted reference is given back
        // once.
        return withRef.erase(h) > 0;
    }
};
Handles& RefHandles() {
    static Handles h;
    return h;
}

// Built and started on first use, destroyed when the process ends (after
// the tracing state it uses, which it created first).
CKVRecoder* DefaultRecorder() {
    static CKVRecoder recorder;
    // Init runs once, on the first call. Its result isn't looked at, so a failed start is not
    // tried again and the recorder is handed out all the same.
    static const bool started = recorder.Init() != 0;
    (void)started;
    return &recorder;
}

// The process's call-trace object, rebuilt in place by every OCXLog_Trace.
struct CallTrace {
    // Raw aligned bytes let the object be destroyed and built again at the same address; live
    // tells whether one exists there now.
    alignas(CKVOCXLog) unsigned char storage[sizeof(CKVOCXLog)];
    bool live = false;
    CKVOCXLog* Object() { return reinterpret_cast<CKVOCXLog*>(storage); }
};
CallTrace& ProcessCallTrace() {
    static CallTrace c;
    return c;
}

// The shared blocks are mapped when the library is loaded, and the
// archive threads are waited for before it goes.
struct LoadUnload {
    // Creating the instance here puts it before the default recorder, which is built on first use.
    // Statics are destroyed in reverse order, so the recorder goes first.
    LoadUnload() { tracer::TracingProcess::Get(); }
} loadUnload;

}  // namespace

int KVTracer_GetVersion() {
    return kVersion;
}

void* KVTracer_Init(const wchar_t* section) {
    auto* t = new (std::nothrow) CKVTracer2();
    if (!t) return nullptr;
    if (!t->Init(section ? section : L"")) {
        delete t;
        return nullptr;
    }
    // Taken only after Init succeeded, so the failure path above has no reference to give back.
    tracer::CollectorAddRef();
    RefHandles().Add(t);
    return t;
}

void* KVTracer_InitWithPath(const wchar_t* path, int mask) {
    if (!path) return nullptr;
    auto* t = new (std::nothrow) CKVTracer2();
    if (!t) return nullptr;
    // Going through unsigned int stops sign extension where long has 64 bits: a mask of -1 arrives
    // as 0xFFFFFFFF.
    if (!t->Init(path, static_cast<unsigned long>(static_cast<unsigned int>(mask)))) {
        delete t;
        return nullptr;
    }
    return t;
}

void KVTracer_Release(void* tracer) {
    if (!tracer) return;
    // The entry must go before the delete. Once the memory is freed, another thread's new handle
    // could get the same address, and its entry would be removed instead.
    if (RefHandles().Take(tracer)) tracer::CollectorRelease();
    delete static_cast<CKVTracer2*>(tracer);
}

int KVTracer_TraceW(void* tracer, const wchar_t* text) {
    if (!tracer || !text) return 0;
    return static_cast<CKVTracer*>(tracer)->Trace(text) ? 1 : 0;
}

int KVTracer_TraceLevelW(void* tracer, int level, const wchar_t* text) {
    if (!tracer || !text) return 0;
    return static_cast<CKVTracer*>(tracer)->Trace(static_cast<unsigned long>(level), text) ? 1 : 0;
}

int KVTracer_SetSysID(void* tracer, int id) {
    if (!tracer) return 0;
    static_cast<CKVTracer*>(tracer)->SetSysID(id);
    return 1;
}

int KVRecoder_GetVersion() {
    return kVersion;
}

void* KVRecoder_Init() {
    auto* r = new (std::nothrow) CKVRecoder();
    if (!r) return nullptr;
    if (!r->Init()) {
        delete r;
        return nullptr;
    }
    tracer::CollectorAddRef();
    RefHandles().Add(r);
    return r;
}

void* KVRecoder_InitWithPath(const wchar_t* path, int on) {
    if (!path) return nullptr;
    auto* r = new (std::nothrow) CKVRecoder();
    if (!r) return nullptr;
    if (!r->Init(path, on != 0 ? 1 : 0)) {
        delete r;
        return nullptr;
    }
    return r;
}

void KVRecoder_Release(void* recorder) {
    // The default recorder is a static object and must never reach delete. The comparison itself
    // builds it if nothing has used it yet.
    if (!recorder || recorder == DefaultRecorder()) return;
    if (RefHandles().Take(recorder)) tracer::CollectorRelease();
    delete static_cast<CKVRecoder*>(recorder);
}

int KVRecoder_TraceW(void* recorder, const wchar_t* text) {
    if (!text) return 0;
    CKVRecoder* r = recorder ? static_cast<CKVRecoder*>(recorder) : DefaultRecorder();
    return r->Trace(text) ? 1 : 0;
}

int KVRecoder_Trace0W(void* recorder, const wchar_t* text) {
    if (!text) return 0;
    CKVRecoder* r = recorder ? static_cast<CKVRecoder*>(recorder) : DefaultRecorder();
    return r->Trace0(text) ? 1 : 0;
}

void* KVRecoder_OCXLog_Trace(void* recorder, long sysNo, const wchar_t* name,
                             const wchar_t* arguments) {
    if (!name || !arguments) return nullptr;
    CKVRecoder* r = recorder ? static_cast<CKVRecoder*>(recorder) : DefaultRecorder();
    CallTrace& c = ProcessCallTrace();
    // Starting a new call trace ends the previous one. live stays false until the constructor has
    // finished, so an exception there can't lead to a destructor call on an unbuilt object.
    if (c.live) c.Object()->~CKVOCXLog();
    c.live = false;
    new (c.storage) CKVOCXLog(sysNo, name, arguments, r);
    c.live = true;
    return c.Object();
}

void* KVRecoder_OCXLog_Trace0(void* recorder, const wchar_t* name, const wchar_t* arguments) {
    return KVRecoder_OCXLog_Trace(recorder, 0, name, arguments);
}

void KVRecoder_OCXLog_ReturnS(void* ocx, const wchar_t* text) {
    if (ocx && text) static_cast<CKVOCXLog*>(ocx)->ReturnS(text);
}

void KVRecoder_OCXLog_ReturnI(void* ocx, int value) {
    if (ocx) static_cast<CKVOCXLog*>(ocx)->ReturnI(value);
}

void KVRecoder_OCXLog_ReturnD(void* ocx, double value) {
    if (ocx) static_cast<CKVOCXLog*>(ocx)->ReturnD(value);
}

void KVRecoder_OCXLog_End(void* ocx) {
    if (!ocx) return;
    CallTrace& c = ProcessCallTrace();
    // The shared object lives in static storage, so only its destructor is run, and live makes a
    // repeated End harmless. Another pointer is taken for a heap object and deleted.
    if (ocx == c.Object()) {
        if (c.live) c.Object()->~CKVOCXLog();
        c.live = false;
        return;
    }
    delete static_cast<CKVOCXLog*>(ocx);
}
