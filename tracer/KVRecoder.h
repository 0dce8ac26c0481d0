#pragma once
// The on/off recorder, always on the channel KVTDATA_RECODER: lines with a
// short header "[YYYY/MM/DD](hh:mm:ss:mmm)(<thread number>) " or raw lines,
// and call traces built on it (a begin line with the call's name and
// arguments, a result line). Exported with all members, like CKVTracer.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "tracer/KVTracer.h"

class KVT_API CKVRecoder {
public:
    CKVRecoder();
    CKVRecoder(const CKVRecoder& other);
    CKVRecoder& operator=(const CKVRecoder& other);
    ~CKVRecoder();

    // Reads KVTDATA_RECODER, then starts.
    int Init();
    // On when `value` is non-zero, writing to `path`; reads no configuration.
    int Init(const wchar_t* path, int value);
    // ENABLE, LOG_PATH, LOG_KEEP_DAYS and the exclusions of the section
    // (empty or null: KVTDATA_RECODER).
    void ReadConfig(const wchar_t* section);
    // With header (exclusions and the repeat check apply); 1 also when the
    // line was excluded or repeated, 0 when it was lost.
    int Trace(const wchar_t* text);
    // The text unchanged, without header; exclusions do not apply.
    int Trace0(const wchar_t* text);
    void DeleteOldFile(std::wstring folder, std::wstring prefix);

private:
    friend class CKVOCXLog;
    int Start();
    int _Trace(const wchar_t* text, bool withHeader);
    void ModifyPathByDate(std::wstring* path);
    int Open(const wchar_t* path);
    void Close() {}

    uint32_t enable_ = 0;
    std::shared_ptr<plat::NamedMutex> hMutex_;  // KVRecoderMutex, recursive
    std::wstring logPath_;
    int32_t keepDays_ = 0;
    int32_t channelIndex_ = 0;
    bool started_ = false;

    static void* m_fp;
};

class KVT_API CKVOCXLog {
public:
    CKVOCXLog(const wchar_t* name, const wchar_t* arguments, CKVRecoder* recorder);
    CKVOCXLog(long sysNo, const wchar_t* name, const wchar_t* arguments, CKVRecoder* recorder);
    CKVOCXLog(const CKVOCXLog& other) = default;
    CKVOCXLog& operator=(const CKVOCXLog& other) = default;
    virtual ~CKVOCXLog();

    void ReturnS(const wchar_t* text);
    void ReturnI(long value);
    void ReturnD(double value);

private:
    void Begin(const wchar_t* arguments);
    CKVRecoder* recorder_ = nullptr;
    std::wstring name_;
    long sysNo_ = 0;
};
