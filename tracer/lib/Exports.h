#pragma once
// The C interface of libKVTracerLib_x64.so: opaque handles, null handles and
// null texts accepted (0 or null back), results 1 for success and 0 for
// failure. Texts are wide strings (UTF-32 here); the ring holds them as
// UTF-16.
#include "tracer/KVRecoder.h"
#include "tracer/KVTracer.h"

#define KVT_EXPORT extern "C" __attribute__((visibility("default")))

KVT_EXPORT int KVTracer_GetVersion();
KVT_EXPORT void* KVTracer_Init(const wchar_t* section);
KVT_EXPORT void* KVTracer_InitWithPath(const wchar_t* path, int mask);
KVT_EXPORT void KVTracer_Release(void* tracer);
KVT_EXPORT int KVTracer_TraceW(void* tracer, const wchar_t* text);
KVT_EXPORT int KVTracer_TraceLevelW(void* tracer, int level, const wchar_t* text);
KVT_EXPORT int KVTracer_SetSysID(void* tracer, int id);

KVT_EXPORT int KVRecoder_GetVersion();
KVT_EXPORT void* KVRecoder_Init();
KVT_EXPORT void* KVRecoder_InitWithPath(const wchar_t* path, int on);
KVT_EXPORT void KVRecoder_Release(void* recorder);
KVT_EXPORT int KVRecoder_TraceW(void* recorder, const wchar_t* text);
KVT_EXPORT int KVRecoder_Trace0W(void* recorder, const wchar_t* text);
KVT_EXPORT void* KVRecoder_OCXLog_Trace(void* recorder, long sysNo, const wchar_t* name,
                                        const wchar_t* arguments);
KVT_EXPORT void* KVRecoder_OCXLog_Trace0(void* recorder, const wchar_t* name,
                                         const wchar_t* arguments);
KVT_EXPORT void KVRecoder_OCXLog_ReturnS(void* ocx, const wchar_t* text);
KVT_EXPORT void KVRecoder_OCXLog_ReturnI(void* ocx, int value);
KVT_EXPORT void KVRecoder_OCXLog_ReturnD(void* ocx, double value);
KVT_EXPORT void KVRecoder_OCXLog_End(void* ocx);
