// The shell-handler server as a host sees it: class objects for the three
// handlers and nothing else, reference counts that decide unloading, the
// registration file written and taken out again in either scope, and the
// thumbnail drawn at 256 pixels.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "shellhandlers/Com.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The library with its five exports bound by name.
struct Server {
    void* handle = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllRegisterServerFn registerServer = nullptr;
    DllUnregisterServerFn unregisterServer = nullptr;
    DllInstallFn install = nullptr;

    Server() {
        // RTLD_NOW resolves the library's symbols during the load, so a missing dependency shows
        // up here and not in the middle of a test. RTLD_LOCAL keeps its names out of the global
        // scope, which leaves dlsym on this handle as the way to reach the exports.
        handle = ::dlopen(ORVO_SHELLHANDLERS_SO, RTLD_NOW | RTLD_LOCAL);
        // A failed load leaves the function pointers null. The constructor reports nothing itself;
        // callers have to ask Bound() before they use any of them.
        if (!handle) return;
        canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
        getClassObject =
            reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
        registerServer =
            reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, "DllRegisterServer"));
        unregisterServer =
            reinterpret_cast<DllUnregisterServerFn>(::dlsym(handle, "DllUnregisterServer"));
        install = reinterpret_cast<DllInstallFn>(::dlsym(handle, "DllInstall"));
    }
    // One missing export is enough to make this false, since dlsym gives null for a name it can't
    // find.
    bool Bound() const {
        return canUnloadNow && getClassObject && registerServer && unregisterServer && install;
    }
    // A handed-out class factory holds a reference, released with the pointer.
    struct Releaser {
        // Objects from the library are given back with Release and not deleted, because their
        // lifetime is their reference count. unique_ptr skips the call for a null pointer.
        void operator()(IUnknown* p) const { p->Release(); }
    };
    using FactoryRef = std::unique_ptr<IClassFactory, Releaser>;
    // Takes over the reference that getClassObject hands out, without an AddRef of its own. The
    // result is null when the class is refused. Used as a temporary, as in
    // s.Factory(id)->CreateInstance(...), the factory is released at the end of that full
    // expression, which the unloading checks depend on.
    FactoryRef Factory(const CLSID& clsid) {
        void* out = nullptr;
        return FactoryRef(getClassObject(clsid, IID_IClassFactory, &out) == S_OK
                              ? static_cast<IClassFactory*>(out)
                              : nullptr);
    }
};

Server& TheServer() {
    // Loaded on the first call and shared by the tests that run in this process, so a reference
    // left over by one test would show in the canUnloadNow checks of a later one.
    static Server server;
    return server;
}

class ShellHandlers : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can call the
    // function pointers without checking them.
    void SetUp() override { ASSERT_TRUE(TheServer().Bound()) << ::dlerror(); }
    Server& s = TheServer();
};

// A stream that holds nothing; the handlers read nothing from it.
struct EmptyStream final : IStream {
    HRESULT QueryInterface(const IID&, void** out) override {
        *out = nullptr;
        // The out pointer is cleared along with the error, as COM asks of a failed QueryInterface.
        return E_NOINTERFACE;
    }
    // The counts are fixed because the stream lives on the test's stack: a Release must not delete
    // it, however often a handler takes or drops a reference.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG* read) override {
        // The count pointer may be null, so it is checked first. Zero bytes with S_FALSE is how a
        // stream says that it ended before the request was filled.
        if (read) *read = 0;
        return S_FALSE;
    }
};

TEST_F(ShellHandlers, ClassObjectTable) {
    const CLSID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* name;
        CLSID clsid;
        HRESULT expect;
    } cases[] = {
        {"preview", CLSID_Preview, S_OK},
        {"thumbnail", CLSID_Thumbnail, S_OK},
        {"search", CLSID_Search, S_OK},
        {"unknown class", unknown, CLASS_E_CLASSNOTAVAILABLE},
        // no proxy/stub here
        {"proxy/stub", CLSID_ProxyStub, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        // Starts as a non-null marker so that the check below can tell a cleared pointer from an
        // untouched one: for a refused class, out must have become null and not still be 0x1.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(s.getClassObject(c.clsid, IID_IClassFactory, &out), c.expect) << c.name;
        EXPECT_EQ(out != nullptr, c.expect == S_OK) << c.name;
        if (out) static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(s.getClassObject(CLSID_Preview, IID_IClassFactory, nullptr), E_POINTER);
    // The factories are cached: the same object twice.
    EXPECT_EQ(s.Factory(CLSID_Thumbnail).get(), s.Factory(CLSID_Thumbnail).get());

    // An outer object: no aggregation.
    struct Outer final : IUnknown {
        HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
    } outer;
    // The same marker again: a refused CreateInstance has to reset it to null. The interface asked
    // for is one the search class does support, so the outer object is what the refusal is about.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(s.Factory(CLSID_Search)->CreateInstance(&outer, IID_IFilter, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ShellHandlers, InterfacesAndUnloading) {
    struct Case {
        const char* name;
        CLSID clsid;
        // The interface the handler exists for, and in the next field one that belongs to another
        // handler, which shows that the classes don't answer for each other.
        const IID* main;
        const IID* refused;
    } cases[] = {
        {"preview", CLSID_Preview, &IID_IPreviewHandler, &IID_IThumbnailProvider},
        {"thumbnail", CLSID_Thumbnail, &IID_IThumbnailProvider, &IID_IFilter},
        {"search", CLSID_Search, &IID_IFilter, &IID_IPreviewHandler},
    };
    // The baseline: nothing may be outstanding before the loop, or the S_OK checks inside it could
    // not be reached by releasing only what the loop took.
    EXPECT_EQ(s.canUnloadNow(), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server::FactoryRef f = s.Factory(c.clsid);
        ASSERT_NE(f, nullptr);
        void* obj = nullptr;
        ASSERT_EQ(f->CreateInstance(nullptr, *c.main, &obj), S_OK);
        auto* unk = static_cast<IUnknown*>(obj);
        EXPECT_EQ(s.canUnloadNow(), S_FALSE);
        void* other = nullptr;
        EXPECT_EQ(unk->QueryInterface(IID_IInitializeWithStream, &other), S_OK);
        // Each successful query adds a reference, so it is dropped at once. Only the reference
        // from CreateInstance then remains for the final Release below.
        static_cast<IUnknown*>(other)->Release();
        EXPECT_EQ(unk->QueryInterface(IID_IUnknown, &other), S_OK);
        static_cast<IUnknown*>(other)->Release();
        EXPECT_EQ(unk->QueryInterface(*c.refused, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(unk->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        // A return of 0 proves that the queries above were balanced, and that neither the refused
        // one nor the one with a null out pointer left a reference behind.
        EXPECT_EQ(unk->Release(), 0u);
        EXPECT_EQ(s.canUnloadNow(), S_FALSE);  // the factory is still held
        f.reset();
        EXPECT_EQ(s.canUnloadNow(), S_OK);
        // A server lock holds the module too, after its factory is released.
        EXPECT_EQ(s.Factory(c.clsid)->LockServer(true), S_OK);
        // The factory that took the lock was a temporary and is already gone, so the lock alone
        // keeps the module here. The unlock below goes through a newly fetched factory.
        EXPECT_EQ(s.canUnloadNow(), S_FALSE);
        EXPECT_EQ(s.Factory(c.clsid)->LockServer(false), S_OK);
        EXPECT_EQ(s.canUnloadNow(), S_OK);
    }

    // The filter names its class and has no chunks; the preview takes a
    // stream and a window and draws nothing.
    void* obj = nullptr;
    // The factory is released at the end of this statement, so the filter has to live on without
    // it.
    ASSERT_EQ(s.Factory(CLSID_Search)->CreateInstance(nullptr, IID_IFilter, &obj), S_OK);
    auto* filter = static_cast<IFilter*>(obj);
    CLSID id{};
    EXPECT_EQ(filter->GetClassID(&id), S_OK);
    EXPECT_TRUE(id == CLSID_Search);
    EXPECT_EQ(filter->GetChunk(nullptr), FILTER_E_END_OF_CHUNKS);
    filter->Release();
    ASSERT_EQ(s.Factory(CLSID_Preview)->CreateInstance(nullptr, IID_IPreviewHandler, &obj), S_OK);
    auto* preview = static_cast<IPreviewHandler*>(obj);
    void* init = nullptr;
    ASSERT_EQ(preview->QueryInterface(IID_IInitializeWithStream, &init), S_OK);
    EmptyStream stream;
    // The stream goes in before the window and the drawing call, the order in which a host drives
    // a preview handler.
    EXPECT_EQ(static_cast<IInitializeWithStream*>(init)->Initialize(&stream, 0), S_OK);
    static_cast<IInitializeWithStream*>(init)->Release();
    // Any non-null address can serve as the window, as the preview draws nothing into it.
    int window = 0;
    const Rect rect{0, 0, 100, 100};
    EXPECT_EQ(preview->SetWindow(&window, &rect), S_OK);
    EXPECT_EQ(preview->DoPreview(), S_OK);
    EXPECT_EQ(preview->SetFocus(), E_NOTIMPL);
    preview->Release();
    // The filter, the preview and their temporary factories are all released by now, so nothing
    // may hold the module.
    EXPECT_EQ(s.canUnloadNow(), S_OK);
}

// A host that keeps a class factory (to create objects later) keeps the
// module: unloading it would leave the host a pointer into unmapped code.
TEST_F(ShellHandlers, AHeldClassFactoryKeepsTheModule) {
    ASSERT_EQ(s.canUnloadNow(), S_OK);
    for (const CLSID& clsid : {CLSID_Preview, CLSID_Thumbnail, CLSID_Search}) {
        void* out = nullptr;
        ASSERT_EQ(s.getClassObject(clsid, IID_IClassFactory, &out), S_OK);
        auto* factory = static_cast<IClassFactory*>(out);
        EXPECT_EQ(s.canUnloadNow(), S_FALSE);
        void* second = nullptr;
        // Asking for IUnknown adds a second reference to the same factory. Dropping the first
        // leaves one, and the module must stay until that one goes too.
        ASSERT_EQ(factory->QueryInterface(IID_IUnknown, &second), S_OK);
        factory->Release();
        EXPECT_EQ(s.canUnloadNow(), S_FALSE) << "one reference left";
        static_cast<IUnknown*>(second)->Release();
        EXPECT_EQ(s.canUnloadNow(), S_OK);
    }
}

TEST_F(ShellHandlers, ThumbnailIsAlways256WithCentredText) {
    void* obj = nullptr;
    ASSERT_EQ(s.Factory(CLSID_Thumbnail)->CreateInstance(nullptr, IID_IThumbnailProvider, &obj),
              S_OK);
    auto* thumb = static_cast<IThumbnailProvider*>(obj);
    ThumbnailBits bits;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(thumb->GetThumbnail(32, &bits, &alpha), E_NOTIMPL);  // no document yet
    void* init = nullptr;
    ASSERT_EQ(thumb->QueryInterface(IID_IInitializeWithStream, &init), S_OK);
    EmptyStream stream;
    ASSERT_EQ(static_cast<IInitializeWithStream*>(init)->Initialize(&stream, 0), S_OK);
    static_cast<IInitializeWithStream*>(init)->Release();
    // The request is for 32 pixels, yet the result is checked for 256 x 256: the size asked for
    // doesn't change the picture.
    ASSERT_EQ(thumb->GetThumbnail(32, &bits, &alpha), S_OK);
    // The checks below read the bits after this release, so the pixels must not depend on the
    // handler still being alive.
    thumb->Release();

    ASSERT_EQ(bits.width, 256u);
    ASSERT_EQ(bits.height, 256u);
    ASSERT_EQ(bits.pixels.size(), 256u * 256u);
    // Rows lie one after another, 256 pixels each: (3, 2) is at index 2 * 256 + 3 = 515. The mask
    // drops the top byte, so the comparisons look at colour only.
    auto px = [&](int x, int y) {
        return bits.pixels[static_cast<size_t>(y) * 256 + x] & 0xFFFFFFu;
    };
    for (const auto& [x, y] : {std::pair{0, 0}, {255, 0}, {0, 255}, {255, 255}})
        EXPECT_EQ(px(x, y), 0xFFFFFFu) << x << "," << y;
    // Dark text in the middle band, and none in the top rows.
    auto darkInRows = [&](int from, int to) {
        int dark = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < 256; ++x)
                if (((px(x, y) >> 8) & 0xFF) < 100) ++dark;
        return dark;
    };
    EXPECT_GT(darkInRows(96, 160), 200);
    EXPECT_EQ(darkInRows(0, 8), 0);
    // A font height of 36 is the cell height: the text wraps into four lines
    // of 36 pixels each, centred, so its ink stays inside the 144-pixel band
    // in the middle (an em of 36 would make each line about 42 pixels tall).
    constexpr int kLines = 4, kCell = 36, kSlack = 1;  // pixels
    // Four lines of 36 make 144 pixels, so the band starts at (256 - 144) / 2 = 56 and ends before
    // row 200. With the slack of one, rows 0 to 54 and 201 to 255 must have no dark pixel, while
    // rows 55 and 200 are left unchecked.
    const int bandTop = (256 - kLines * kCell) / 2, bandBottom = bandTop + kLines * kCell;
    EXPECT_EQ(darkInRows(0, bandTop - kSlack), 0);
    EXPECT_EQ(darkInRows(bandBottom + kSlack, 256), 0);
    // Rows 56 to 91 here and 164 to 199 below. Ink in both shows that the text really fills four
    // lines; fewer centred lines would leave these outer rows empty.
    EXPECT_GT(darkInRows(bandTop, bandTop + kCell), 0);        // the first line
    EXPECT_GT(darkInRows(bandBottom - kCell, bandBottom), 0);  // the fourth

    std::vector<unsigned char> rgb;
    // Splits each packed pixel into red, green and blue bytes, the order the PNG writer expects
    // for three channels: 0x00FF8040 becomes FF, 80, 40.
    for (const uint32_t p : bits.pixels) {
        rgb.push_back(static_cast<unsigned char>(p >> 16));
        rgb.push_back(static_cast<unsigned char>(p >> 8));
        rgb.push_back(static_cast<unsigned char>(p));
    }
    // The last argument is the row stride in bytes, 256 * 3 = 768. The writer returns 0 when it
    // fails.
    EXPECT_NE(stbi_write_png(ORVO_THUMBNAIL_ARTEFACT, 256, 256, 3, rgb.data(), 256 * 3), 0);
}

// --- Registration -----------------------------------------------------------------

using RegFile = std::map<std::string, std::map<std::string, std::string>>;

// Reads the registration file into key -> name -> value. A section that appears twice is merged
// into one entry, and a later value of the same name replaces the earlier one. Blank lines, lines
// starting with a semicolon and lines without an equals sign are skipped.
RegFile ReadReg(const fs::path& p) {
    RegFile file;
    std::istringstream in(testsupport::ReadBytes(p));
    std::string line, key;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            key = line.substr(1, line.size() - 2);
            // Indexing creates the entry even if no value follows, so keys without values can be
            // compared and counted too.
            file[key];
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            // Splits at the first equals sign, so the value may hold more of them.
            file[key][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return file;
}

// Runs `body` in a child process with a fresh copy of the library (the
// user-scope switch stays on for a process once set); its exit status.
int InChild(const std::function<int(Server&)>& body) {
    // What the child does to its memory, the scope switch included, ends with it; only files and
    // the exit status come back. The bodies therefore return 0 or 1 instead of using gtest checks,
    // whose failures would be lost in the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        Server server;
        ::_exit(server.Bound() ? body(server) : 99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1 and one that could not bind the exports gives 99, so
    // neither passes for the 0 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ShellRegistration : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the isolated home is in place before
    // the paths below are worked out. Keep it first.
    testsupport::IsolatedHome home;
    fs::path machineDir = home.root() / "machine";
    // Children inherit the environment at the fork, so this has to be set before InChild is
    // called.
    testsupport::ScopedEnv machineEnv{"ORVO_SHELLHANDLERS_MACHINE_DIR", machineDir.string()};
    fs::path machineFile = machineDir / "shellhandlers.reg";
    fs::path userFile = plat::RoamingDataDir() / "OrvoVuveza" / "shellhandlers.reg";

    void SetUp() override { fs::create_directories(machineDir); }
};

TEST_F(ShellRegistration, RoundTripKeepsKeptKeysAndForeignValues) {
    ASSERT_EQ(InChild([](Server& s) { return s.registerServer() == S_OK ? 0 : 1; }), 0);
    RegFile reg = ReadReg(machineFile);
    // The expected entries hold the library's path with symbolic links and relative parts
    // resolved, so it is made canonical before the comparison.
    const std::string module = fs::canonical(ORVO_SHELLHANDLERS_SO).string();
    const std::string prev = "HKCR\\CLSID\\{b6b8a2d7-aa05-49b3-8091-93d072a2d25a}";
    const std::string thumb = "HKCR\\CLSID\\{e3d60830-4b65-475e-af99-ff1cfcac97a2}";
    const std::string filt = "HKCR\\CLSID\\{218298e0-7902-4666-9a51-5fe7d4eeb81e}";
    const std::string pers = "HKCR\\CLSID\\{c4b8803b-d6ab-489f-8764-87aee8c5f628}";
    const std::string handlers =
        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";
    // The whole file is compared, so an extra key or value fails as surely as a missing one.
    // Parent keys are listed with empty maps because they have sections of their own.
    const RegFile expect = {
        {"HKCR", {}},
        {"HKCR\\.ovs", {}},
        {"HKCR\\.ovs\\PersistentHandler", {{"@", "{c4b8803b-d6ab-489f-8764-87aee8c5f628}"}}},
        {"HKCR\\.ovs\\ShellEx", {}},
        {"HKCR\\.ovs\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}",
         {{"@", "{b6b8a2d7-aa05-49b3-8091-93d072a2d25a}"}}},
        {"HKCR\\.ovs\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}",
         {{"@", "{e3d60830-4b65-475e-af99-ff1cfcac97a2}"}}},
        {"HKCR\\CLSID", {}},
        {prev,
         {{"@", "Preview Handler Class"},
          {"AppID", "{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}"},
          {"DisplayName", "@" + module + ",-101"},
          {"Icon", module + ",201"}}},
        {prev + "\\InprocServer32", {{"@", module}, {"ThreadingModel", "Apartment"}}},
        {prev + "\\TypeLib", {{"@", "{d8013f0f-798e-49c9-9fcd-3fa989e3d742}"}}},
        {prev + "\\Version", {{"@", "1.0"}}},
        {thumb, {{"@", "Thumbnail Handler Class"}}},
        {thumb + "\\InprocServer32", {{"@", module}, {"ThreadingModel", "Apartment"}}},
        {thumb + "\\TypeLib", {{"@", "{d8013f0f-798e-49c9-9fcd-3fa989e3d742}"}}},
        {thumb + "\\Version", {{"@", "1.0"}}},
        {filt, {{"@", "Filter Handler Class"}}},
        {filt + "\\InprocServer32", {{"@", module}, {"ThreadingModel", "Both"}}},
        {filt + "\\TypeLib", {{"@", "{d8013f0f-798e-49c9-9fcd-3fa989e3d742}"}}},
        {filt + "\\Version", {{"@", "1.0"}}},
        {pers, {{"@", "Filter Handler Class"}}},
        {pers + "\\PersistentAddinsRegistered", {}},
        {pers + "\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}",
         {{"@", "{218298e0-7902-4666-9a51-5fe7d4eeb81e}"}}},
        {"HKLM", {}},
        {"HKLM\\Software", {}},
        {"HKLM\\Software\\Microsoft", {}},
        {"HKLM\\Software\\Microsoft\\Windows", {}},
        {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", {}},
        {handlers, {{"{b6b8a2d7-aa05-49b3-8091-93d072a2d25a}", "Preview Handler Class"}}},
    };
    EXPECT_EQ(reg, expect);
    EXPECT_FALSE(fs::exists(userFile));

    // Someone else's values under the kept keys, and a stale value under a
    // replaced one, before registering again and then unregistering.
    std::string text = testsupport::ReadBytes(machineFile);
    // The appended sections repeat headings that are already in the file, so the server has to
    // merge them with the earlier ones for the added values to count.
    text += "[HKCR\\.ovs]\nContent Type=text/x-other\n[" + handlers +
            "]\n{other}=Other Handler\n[" + prev + "]\nStale=1\n";
    testsupport::WriteBytes(machineFile, text);
    ASSERT_EQ(InChild([](Server& s) { return s.registerServer() == S_OK ? 0 : 1; }), 0);
    reg = ReadReg(machineFile);
    EXPECT_EQ(reg[prev].count("Stale"), 0u);  // a replaced key is written afresh
    ASSERT_EQ(InChild([](Server& s) { return s.unregisterServer() == S_OK ? 0 : 1; }), 0);
    reg = ReadReg(machineFile);
    // Keys are looked up with count, since indexing the map would create the missing ones and hide
    // the difference.
    for (const std::string& gone :
         {prev, thumb, filt, pers, prev + "\\InprocServer32",
          std::string("HKCR\\.ovs\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}"),
          std::string("HKCR\\.ovs\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}")})
        EXPECT_EQ(reg.count(gone), 0u) << gone;
    for (const std::string& kept : {std::string("HKCR\\.ovs"), std::string("HKCR\\.ovs\\ShellEx"),
                                    std::string("HKCR\\.ovs\\PersistentHandler"), handlers})
        EXPECT_EQ(reg.count(kept), 1u) << kept;
    EXPECT_EQ(reg["HKCR\\.ovs"]["Content Type"], "text/x-other");
    // The exact comparison covers both sides: the server's own entry has left the shared list of
    // preview handlers, and the other one is still in it.
    EXPECT_EQ(reg[handlers], (std::map<std::string, std::string>{{"{other}", "Other Handler"}}));
}

TEST_F(ShellRegistration, UserWordSelectsTheUserFileForTheRestOfTheProcess) {
    struct Case {
        const char* name;
        const wchar_t* commandLine;
        bool user;
    } cases[] = {
        {"the user word", L"使用者", true},
        {"the English word", L"user", false},
        {"the word with more after it", L"使用者x", false},
        {"no command line", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go before each case, or one written by the case before would satisfy the
        // exists checks. Removing a file that isn't there is no error.
        fs::remove(machineFile);
        fs::remove(userFile);
        const wchar_t* line = c.commandLine;
        // Installs, then registers again without a word: the scope holds.
        ASSERT_EQ(InChild([line](Server& s) {
                      return s.install(true, line) == S_OK && s.registerServer() == S_OK ? 0 : 1;
                  }),
                  0);
        // Exactly one of the two files may exist afterwards. Had the second registration fallen
        // back to the machine scope, the user case would show both.
        EXPECT_EQ(fs::exists(userFile), c.user);
        EXPECT_EQ(fs::exists(machineFile), !c.user);
    }
    // Uninstall in the user scope takes the entries out of the user file.
    ASSERT_EQ(InChild([](Server& s) {
                  // Both calls run in the same child. The last case above removed the user file,
                  // so the install writes the entries first and the uninstall then has something
                  // to take out.
                  return s.install(true, L"使用者") == S_OK && s.install(false, L"使用者") == S_OK
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(ReadReg(userFile).count("HKCR\\CLSID\\{b6b8a2d7-aa05-49b3-8091-93d072a2d25a}"), 0u);
}

}  // namespace
