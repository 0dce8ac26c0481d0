#include "app/AppStartup.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

bool IsRegularFileNoFollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::wstring LanguageFromLocale(std::string_view locale) {
    std::string lower;
    for (char c : locale) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("zh", 0) != 0) return L"ENU";
    if (lower.rfind("zh_cn", 0) == 0 || lower.rfind("zh_sg", 0) == 0) return L"CHS";
    return L"CHT";
}

std::string UserUiLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = plat::GetEnv(name);
        if (!value.empty()) return value;
    }
    return std::string();
}

bool IsLanguageLibraryCode(std::wstring_view code) {
    if (code.size() < 2 || code.size() > 8) return false;
    return std::all_of(code.begin(), code.end(), [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    });
}

LanguageChoice ChooseLanguage(const std::wstring& profileLanguage, const std::wstring& layoutLang,
                              std::string_view locale) {
    LanguageChoice choice;
    choice.language = profileLanguage;
    if (choice.language.empty()) {
        choice.language = LanguageFromLocale(locale);
        choice.writeLanguage = true;
    }
    const bool layoutDiffers = !EqualsNoCase(layoutLang, choice.language);
    choice.resetLayout =
        layoutLang.empty() ? !EqualsNoCase(choice.language, L"CHT") : layoutDiffers;
    choice.writeLayoutLang = layoutDiffers;
    choice.simplifiedChinese = EqualsNoCase(choice.language, L"CHS");
    if (!EqualsNoCase(choice.language, L"CHT") && IsLanguageLibraryCode(choice.language))
        choice.libraryName = "libOrvoVuveza_" + plat::WideToUtf8(choice.language) + ".so";
    return choice;
}

int CleanPlayerTemp(const fs::path& folder) {
    int removed = 0;
    for (const fs::path& file : plat::ListWildcard(folder, "*.dxf")) {
        std::error_code ec;
        if (IsRegularFileNoFollow(file) && fs::remove(file, ec)) ++removed;
    }
    return removed;
}

bool IsTempSceneCopyName(std::string_view name) {
    if (name.size() <= 33 || name[32] != '.') return false;
    for (size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return plat::WildcardMatch("*.slc", name);
}

int CleanOldSceneCopies(const fs::path& folder, std::time_t now) {
    int removed = 0;
    for (const fs::path& file : plat::ListWildcard(folder, "*.slc")) {
        if (!IsTempSceneCopyName(file.filename().string())) continue;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int64_t age = static_cast<int64_t>(now) - static_cast<int64_t>(st.st_mtime);
        if (age < kTempSceneMaxAgeSeconds) continue;  // a future time gives a negative age
        std::error_code ec;
        if (fs::remove(file, ec)) ++removed;
    }
    return removed;
}

void RaiseOpenFileLimit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    const rlim_t wanted =
        lim.rlim_max == RLIM_INFINITY ? 2048 : std::min<rlim_t>(lim.rlim_max, 2048);
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= wanted) return;
    lim.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &lim);
}

std::vector<DeferredPost> DeferredFramePosts(bool about, bool package, bool replay) {
    std::vector<DeferredPost> posts;
    if (about) posts.push_back({true, kAboutCommand});
    if (package) posts.push_back({false, WM_OPEN_PACKAGE});
    if (replay) posts.push_back({false, WM_RUN_REPLAY});
    return posts;
}

int ProcessExitCode(int replayExitCode, int frameworkCode) {
    return replayExitCode >= 0 ? replayExitCode : frameworkCode;
}

bool RegisterShellFileTypes(const fs::path& dataHome, const fs::path& program) {
    const std::string desktop =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Orvo Zezidi\n"
        "Exec=\"" +
        program.string() +
        "\" %f\n"
        "MimeType=application/x-orvovuveza-slc;application/x-orvovuveza-slcx;\n"
        "Terminal=false\n"
        "Categories=Graphics;Engineering;\n";
    const std::string mime =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/x-orvovuveza-slc\">\n"
        "    <comment>Orvo Zezidi project</comment>\n"
        "    <glob pattern=\"*.slc\"/>\n"
        "  </mime-type>\n"
        "  <mime-type type=\"application/x-orvovuveza-slcx\">\n"
        "    <comment>Orvo Zezidi slice package</comment>\n"
        "    <glob pattern=\"*.slcx\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    bool ok = true;
    const std::pair<fs::path, const std::string*> files[] = {
        {dataHome / "applications" / "orvovuveza.desktop", &desktop},
        {dataHome / "mime" / "packages" / "orvovuveza.xml", &mime}};
    for (const auto& [path, text] : files) {
        std::string current;
        if (plat::ReadFileBytes(path, current) && current == *text) continue;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        ok = plat::WriteFileAtomic(path, *text) && ok;
    }
    return ok;
}

char g_crashFolder[kCrashBufferBytes] = {};
char g_crashKvlogPath[kCrashBufferBytes] = {};

void FillCrashBuffer(char (&buffer)[kCrashBufferBytes], const std::string& text) {
    if (text.size() >= kCrashBufferBytes) {
        buffer[0] = '\0';
        return;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
}
