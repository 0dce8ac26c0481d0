#pragma once
// The least of COM that the shell-handler server needs: result codes, GUIDs,
// IUnknown and IClassFactory, and our own declarations of the shell's handler
// interfaces (preview, thumbnail, search filter, stream initialisation) with
// their interface ids. There is no COM runtime here: a host binds the five
// exports by name and calls through these tables.
#include <cstdint>
#include <cstring>
#include <vector>

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT FILTER_E_END_OF_CHUNKS = static_cast<HRESULT>(0x80041700u);

struct GUID {
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {0000000C-0000-0000-C000-000000000046}
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {b7d14566-0509-4cce-a71f-0a554233bd9b}
inline constexpr IID IID_IInitializeWithStream = {
    0xb7d14566, 0x0509, 0x4cce, {0xa7, 0x1f, 0x0a, 0x55, 0x42, 0x33, 0xbd, 0x9b}};
// {8895b1c6-b41f-4c1c-a562-0d564250836f}
inline constexpr IID IID_IPreviewHandler = {
    0x8895b1c6, 0xb41f, 0x4c1c, {0xa5, 0x62, 0x0d, 0x56, 0x42, 0x50, 0x83, 0x6f}};
// {e357fccd-a995-4576-b01f-234630154e96}
inline constexpr IID IID_IThumbnailProvider = {
    0xe357fccd, 0xa995, 0x4576, {0xb0, 0x1f, 0x23, 0x46, 0x30, 0x15, 0x4e, 0x96}};
// {89bcb740-6119-101a-bcb7-00dd010655af}
inline constexpr IID IID_IFilter = {
    0x89bcb740, 0x6119, 0x101a, {0xbc, 0xb7, 0x00, 0xdd, 0x01, 0x06, 0x55, 0xaf}};

// The server's classes.
inline constexpr CLSID CLSID_Preview = {
    0xb6b8a2d7, 0xaa05, 0x49b3, {0x80, 0x91, 0x93, 0xd0, 0x72, 0xa2, 0xd2, 0x5a}};
inline constexpr CLSID CLSID_Thumbnail = {
    0xe3d60830, 0x4b65, 0x475e, {0xaf, 0x99, 0xff, 0x1c, 0xfc, 0xac, 0x97, 0xa2}};
inline constexpr CLSID CLSID_Search = {
    0x218298e0, 0x7902, 0x4666, {0x9a, 0x51, 0x5f, 0xe7, 0xd4, 0xee, 0xb8, 0x1e}};
// The merged proxy/stub of a Windows build; there is none here.
inline constexpr CLSID CLSID_ProxyStub = {
    0xAEC8D80C, 0x757B, 0x4D3F, {0x87, 0x29, 0x71, 0xC7, 0xD4, 0xEC, 0x68, 0x17}};

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// A readable byte stream handed in by the host.
struct IStream : IUnknown {
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;

protected:
    ~IStream() = default;
};

struct IInitializeWithStream : IUnknown {
    virtual HRESULT Initialize(IStream* stream, uint32_t mode) = 0;

protected:
    ~IInitializeWithStream() = default;
};

using HostWindow = void*;  // the host's window; never drawn into here
struct Rect {
    int32_t left, top, right, bottom;
};

struct IPreviewHandler : IUnknown {
    virtual HRESULT SetWindow(HostWindow parent, const Rect* rect) = 0;
    virtual HRESULT SetRect(const Rect* rect) = 0;
    virtual HRESULT DoPreview() = 0;
    virtual HRESULT Unload() = 0;
    virtual HRESULT SetFocus() = 0;
    virtual HRESULT QueryFocus(HostWindow* window) = 0;
    virtual HRESULT TranslateAccelerator(const void* message) = 0;

protected:
    ~IPreviewHandler() = default;
};

// The thumbnail: width x height pixels, 32-bit 0xAARRGGBB, row by row.
struct ThumbnailBits {
    UINT width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
enum WTS_ALPHATYPE : uint32_t { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

struct IThumbnailProvider : IUnknown {
    virtual HRESULT GetThumbnail(UINT cx, ThumbnailBits* bits, WTS_ALPHATYPE* alpha) = 0;

protected:
    ~IThumbnailProvider() = default;
};

struct STAT_CHUNK;
struct FULLPROPSPEC;
struct IFilter : IUnknown {
    virtual HRESULT Init(ULONG flags, ULONG attributeCount, const FULLPROPSPEC* attributes,
                         ULONG* outFlags) = 0;
    virtual HRESULT GetChunk(STAT_CHUNK* stat) = 0;
    virtual HRESULT GetText(ULONG* count, wchar_t* buffer) = 0;
    virtual HRESULT GetValue(void** value) = 0;
    virtual HRESULT BindRegion(const void* region, const IID& iid, void** out) = 0;
    // Of IPersist: the filter's own class.
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IFilter() = default;
};

// The exports, as a host binds them.
using DllCanUnloadNowFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
using DllInstallFn = HRESULT (*)(bool install, const wchar_t* commandLine);
