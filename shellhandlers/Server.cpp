// The in-process server: the three handlers, their cached class factories,
// the module's lock count and the five exports.
#include <atomic>
#include <mutex>
#include <new>

#include "shellhandlers/Com.h"
#include "shellhandlers/Registration.h"
#include "shellhandlers/Thumbnail.h"

namespace {

// Live objects, held class factories and LockServer locks; the module may
// unload at 0.
std::atomic<long> g_moduleLocks{0};

// Set while the library is loaded and its statics live: a class object asked
// for during unloading gets E_UNEXPECTED.
std::atomic<bool> g_moduleReady{false};
// The flag's initial false is a constant, in place before any code of the library runs, so no
// later static initialiser can undo this store.
__attribute__((constructor)) void ModuleLoaded() {
    g_moduleReady = true;
}
__attribute__((destructor)) void ModuleUnloading() {
    g_moduleReady = false;
}

// Reference counting shared by the handlers. Each live object also holds one module lock from
// constructor to destructor, which keeps DllCanUnloadNow from answering S_OK while a host has a
// handler.
template <typename Base>
class Object : public Base {
public:
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        // The new count is kept in a local, because the member no longer exists after delete this.
        const long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    Object() { ++g_moduleLocks; }
    virtual ~Object() { --g_moduleLocks; }

private:
    // The creator owns this first reference and must release it, as CreateInstance does.
    std::atomic<long> refs_{1};
};

// Answers QueryInterface for IUnknown and the listed interfaces.
template <typename Self>
HRESULT Query(Self* self, const IID& iid, void** out,
              std::initializer_list<std::pair<const IID*, IUnknown*>> table) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered with the first table entry each time, since COM tells objects apart by
    // that pointer; the first place in the table must therefore not vary between calls.
    if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown*>(table.begin()->second);
    } else {
        for (const auto& [id, p] : table)
            if (iid == *id) *out = p;
    }
    if (!*out) return E_NOINTERFACE;
    self->AddRef();
    return S_OK;
}

// The document the handlers show: it holds nothing and reads nothing.
struct EmptyDocument {
    bool loaded = false;
};

class PreviewHandler final : public Object<IPreviewHandler>, public IInitializeWithStream {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        // The class has two IUnknown bases, so each cast names the interface whose base is meant;
        // converting this straight to IUnknown would be ambiguous.
        return Query(this, iid, out,
                     {{&IID_IPreviewHandler, static_cast<IPreviewHandler*>(this)},
                      {&IID_IInitializeWithStream, static_cast<IInitializeWithStream*>(this)}});
    }
    // Overrides the method of both bases, so either interface pointer changes the same count.
    // Without it the one from IInitializeWithStream would stay pure virtual and the class could
    // not be instantiated.
    ULONG AddRef() override { return Object<IPreviewHandler>::AddRef(); }
    ULONG Release() override { return Object<IPreviewHandler>::Release(); }
    // Only the presence of a stream is checked: it is neither read nor kept, so no reference is
    // taken on it.
    HRESULT Initialize(IStream* stream, uint32_t) override {
        if (!stream) return E_POINTER;
        doc_.loaded = true;
        return S_OK;
    }
    HRESULT SetWindow(HostWindow parent, const Rect*) override {
        parent_ = parent;
        return S_OK;
    }
    HRESULT SetRect(const Rect*) override { return S_OK; }
    // Needs both SetWindow and Initialize first, and a missing window is reported before a missing
    // document. After Unload a new Initialize is needed, but the window is remembered.
    HRESULT DoPreview() override {
        // The view draws nothing: the pane stays empty.
        if (!parent_) return E_FAIL;
        return doc_.loaded ? S_OK : E_POINTER;
    }
    HRESULT Unload() override {
        doc_.loaded = false;
        return S_OK;
    }
    HRESULT SetFocus() override { return E_NOTIMPL; }
    HRESULT QueryFocus(HostWindow*) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(const void*) override { return E_NOTIMPL; }

private:
    EmptyDocument doc_;
    HostWindow parent_ = nullptr;
};

class ThumbnailHandler final : public Object<IThumbnailProvider>, public IInitializeWithStream {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return Query(this, iid, out,
                     {{&IID_IThumbnailProvider, static_cast<IThumbnailProvider*>(this)},
                      {&IID_IInitializeWithStream, static_cast<IInitializeWithStream*>(this)}});
    }
    ULONG AddRef() override { return Object<IThumbnailProvider>::AddRef(); }
    ULONG Release() override { return Object<IThumbnailProvider>::Release(); }
    HRESULT Initialize(IStream* stream, uint32_t) override {
        if (!stream) return E_POINTER;
        doc_.loaded = true;
        return S_OK;
    }
    HRESULT GetThumbnail(UINT, ThumbnailBits* bits, WTS_ALPHATYPE* alpha) override {
        // State is tested before arguments: until Initialize has succeeded the answer is
        // E_NOTIMPL, even for a null bits.
        if (!doc_.loaded) return E_NOTIMPL;
        if (!bits) return E_POINTER;
        // Always drawn at 256 pixels, whatever size is asked for.
        if (!DrawThumbnail(kThumbnailSize, *bits)) return E_FAIL;
        if (alpha) *alpha = WTSAT_RGB;
        return S_OK;
    }

private:
    EmptyDocument doc_;
};

// Init and GetChunk do not look at doc_, so a host gets the same empty result with or without
// Initialize.
class FilterHandler final : public Object<IFilter>, public IInitializeWithStream {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return Query(this, iid, out,
                     {{&IID_IFilter, static_cast<IFilter*>(this)},
                      {&IID_IInitializeWithStream, static_cast<IInitializeWithStream*>(this)}});
    }
    ULONG AddRef() override { return Object<IFilter>::AddRef(); }
    ULONG Release() override { return Object<IFilter>::Release(); }
    HRESULT Initialize(IStream* stream, uint32_t) override {
        if (!stream) return E_POINTER;
        doc_.loaded = true;
        return S_OK;
    }
    HRESULT Init(ULONG, ULONG, const FULLPROPSPEC*, ULONG* outFlags) override {
        if (outFlags) *outFlags = 0;
        return S_OK;
    }
    // The search content is empty, so there is no chunk at all.
    HRESULT GetChunk(STAT_CHUNK*) override { return FILTER_E_END_OF_CHUNKS; }
    HRESULT GetText(ULONG*, wchar_t*) override { return E_NOTIMPL; }
    HRESULT GetValue(void**) override { return E_NOTIMPL; }
    HRESULT BindRegion(const void*, const IID&, void**) override { return E_NOTIMPL; }
    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_Search;
        return S_OK;
    }

private:
    EmptyDocument doc_;
};

// Unlike the handlers, a factory is not an Object, so the cached instance takes no module lock by
// merely existing; only references held by hosts do.
template <typename Handler, typename Main>
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factories are cached for the module's life and never freed, but a
    // factory that a host still holds keeps the module loaded: its code must
    // stay mapped until the last Release.
    ULONG AddRef() override {
        std::lock_guard<std::mutex> lock(refsLock_);
        // Only the step from 0 to 1 locks the module: three AddRefs in a row return 2, 3 and 4 but
        // add a single lock.
        if (++refs_ == 1) ++g_moduleLocks;
        return refs_ + 1;  // the cache's own reference
    }
    ULONG Release() override {
        std::lock_guard<std::mutex> lock(refsLock_);
        // The test for zero stops a surplus Release from wrapping the unsigned count or dropping a
        // module lock that belongs to something else; such a call just returns 1.
        if (refs_ > 0 && --refs_ == 0) --g_moduleLocks;
        return refs_ + 1;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Handler* h = new (std::nothrow) Handler();
        if (!h) return E_OUTOFMEMORY;
        const HRESULT hr = h->QueryInterface(iid, out);
        // Gives up the reference the handler was born with. After a successful query the count
        // goes from 2 to 1, the host's own; after a failed one it goes from 1 to 0 and the handler
        // deletes itself.
        static_cast<Main*>(h)->Release();
        return hr;
    }
    HRESULT LockServer(bool lock) override {
        if (lock)
            ++g_moduleLocks;
        else
            --g_moduleLocks;
        return S_OK;
    }

private:
    std::mutex refsLock_;
    ULONG refs_ = 0;  // references handed out to hosts
};

std::mutex g_factoryLock;

template <typename Handler, typename Main>
IClassFactory* CachedFactory() {
    static Factory<Handler, Main>* factory = nullptr;
    // Test and creation share one lock, so two first callers cannot each build a factory. Each
    // pair of template arguments has its own static pointer.
    std::lock_guard<std::mutex> lock(g_factoryLock);
    if (!factory) factory = new Factory<Handler, Main>();
    return factory;
}

}  // namespace

extern "C" {

// From a count of 0, getting a factory makes it 1, creating a handler 2, releasing the factory 1
// and releasing the handler 0, when the answer is S_OK again.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_moduleLocks.load() == 0 ? S_OK : S_FALSE;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                 void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!g_moduleReady) return E_UNEXPECTED;
    IClassFactory* factory = nullptr;
    if (clsid == CLSID_Preview)
        factory = CachedFactory<PreviewHandler, IPreviewHandler>();
    else if (clsid == CLSID_Thumbnail)
        factory = CachedFactory<ThumbnailHandler, IThumbnailProvider>();
    else if (clsid == CLSID_Search)
        factory = CachedFactory<FilterHandler, IFilter>();
    if (!factory) return CLASS_E_CLASSNOTAVAILABLE;  // the proxy/stub class included
    return factory->QueryInterface(iid, out);
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return shellreg::Register();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return shellreg::Unregister();
}

__attribute__((visibility("default"))) HRESULT DllInstall(bool install,
                                                          const wchar_t* commandLine) {
    // The scope has to be chosen before the calls below, as it decides which file they use.
    // IsUserScopeWord reads its argument at once, hence the null test; any other text leaves the
    // scope as it was.
    if (commandLine && shellreg::IsUserScopeWord(commandLine)) shellreg::SetUserScope();
    if (!install) return shellreg::Unregister();
    const HRESULT hr = shellreg::Register();
    // Tries to take the entries out after a failure; the caller still gets the first error, not
    // the result of this clean-up.
    if (hr != S_OK) shellreg::Unregister();
    return hr;
}

}  // extern "C"
