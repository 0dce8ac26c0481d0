// The tracing configuration file is shared by every program of the user and
// may hold anything: parsing it and reading a channel's section and the
// window section never fails.
#include <cstdint>
#include <string>

#include "platform/Profile.h"
#include "tracer/TracerConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::IniFile ini;
    ini.Parse(std::string(reinterpret_cast<const char*>(data), size));
    (void)tracer::ReadChannelConfig(ini, L"KVTDATA_TRACER");
    for (const std::wstring& s : ini.Sections()) (void)tracer::ReadChannelConfig(ini, s);
    (void)tracer::ReadWindowPlacement(ini);
    (void)tracer::LeadingDecimal(
        std::wstring(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t)));
    return 0;
}
