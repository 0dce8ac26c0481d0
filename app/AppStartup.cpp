/*
 * Makes the start-up choices and does the housekeeping around them: settling the language,
 * removing leftover temporary files, raising the open-file limit, registering file types and
 * preparing paths for the crash handlers. Most functions take their inputs as arguments and return
 * a result for the caller to act on. Scene copy cleaning is the delicate part, because other
 * running programs may own the files: a copy's lock is taken first, and the file's state is
 * checked again under it before anything is deleted. The crash buffers are the state shared with
 * the rest of the program.
 */
#include "app/AppStartup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

// lstat does not follow symbolic links, so a link is refused even when its target is a regular
// file.
bool IsRegularFileNoFollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::wstring LanguageFromLocale(std::string_view locale) {
    std::string lower;
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (char c : locale) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("zh", 0) != 0) return L"ENU";
    if (lower.rfind("zh_cn", 0) == 0 || lower.rfind("zh_sg", 0) == 0) return L"CHS";
    return L"CHT";
}

// An empty variable counts as unset and the next one is tried; with none set the result is empty,
// which LanguageFromLocale maps to "ENU".
std::string UserUiLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = plat::GetEnv(name);
        if (!value.empty()) return value;
    }
    return std::string();
}

bool IsLanguageLibraryCode(std::wstring_view code) {
    if (code.size() < 2 || code.size() > 8) return false;
    // The ranges are spelled out because a locale-aware letter test could also accept letters
    // outside ASCII, and the code becomes part of a library file name.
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
    // An empty layout language is treated as a "CHT" layout. With language "CHT" the layout is
    // kept, with "ENU" it is reset; in both cases LayoutLang is written, because empty differs
    // from either.
    choice.resetLayout =
        layoutLang.empty() ? !EqualsNoCase(choice.language, L"CHT") : layoutDiffers;
    choice.writeLayoutLang = layoutDiffers;
    choice.simplifiedChinese = EqualsNoCase(choice.language, L"CHS");
    // "CHT" needs no library. "ENU" gives "libOrvoVuveza_ENU.so"; the code's case is kept, which
    // matters on a case-sensitive file system.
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
    // The length test comes first so that index 32 exists. Text may stand between the dot and the
    // ending: 32 digits followed by ".part.slc" also match.
    if (name.size() <= 33 || name[32] != '.') return false;
    for (size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return plat::WildcardMatch("*.slc", name);
}

namespace {

// Takes a scene copy's lock as an autosaving program takes it: held
// exclusively, and still the file at `lock` once held (its last holder may
// have deleted it meanwhile). The descriptor, or -1 when a live program
// holds it or it cannot be taken. `create` makes a missing lock file, so
// that no program can claim the copy while it is being deleted.
int TakeSceneCopyLock(const fs::path& lock, bool create) {
    // A retry is needed when the lock file was deleted between open and flock; with `create`, the
    // next open makes a new one. Three attempts bound the loop.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_NOFOLLOW refuses a symbolic link as the lock file, and O_CLOEXEC keeps a program
        // started later from inheriting the descriptor and with it the lock.
        const int fd =
            ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (fd < 0) return -1;
        // LOCK_NB makes a held lock fail at once, so start-up does not wait for another program.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        // Device and inode tell whether the path still names the locked file. If the last holder
        // unlinked it, this lock sits on a nameless file while another program can create and lock
        // a new one, and both would believe they own the copy.
        struct stat held {};
        struct stat atPath {};
        if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &atPath) == 0 &&
            held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino)
            return fd;
        ::close(fd);
        if (!create) return -1;
    }
    return -1;
}

int64_t SceneCopyAge(const fs::path& copy, std::time_t now) {
    struct stat st {};
    // A missing or non-regular file yields -1, which is below the age limit, so callers leave it
    // alone.
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(now) - static_cast<int64_t>(st.st_mtime);
}

}  // namespace

fs::path SceneCopyLockPath(const fs::path& copy) {
    fs::path lock = copy;
    lock += ".lock";
    return lock;
}

int CleanOldSceneCopies(const fs::path& folder, std::time_t now) {
    int removed = 0;
    for (const fs::path& file : plat::ListWildcard(folder, "*.slc")) {
        if (!IsTempSceneCopyName(file.filename().string())) continue;
        // A future time gives a negative age.
        if (SceneCopyAge(file, now) < kTempSceneMaxAgeSeconds) continue;
        // A copy a live program holds is its own, however old.
        const fs::path lock = SceneCopyLockPath(file);
        const int fd = TakeSceneCopyLock(lock, true);
        if (fd < 0) continue;
        std::error_code ec;
        // The age is tested again now that the lock is held: a program may have rewritten the copy
        // and let go of it since the first test. An age of exactly 1,209,600 seconds is already
        // old enough.
        if (SceneCopyAge(file, now) >= kTempSceneMaxAgeSeconds && fs::remove(file, ec)) ++removed;
        // Deleted while held, as a program deletes its own.
        if (!fs::exists(file, ec)) ::unlink(lock.c_str());
        ::close(fd);
    }
    // Lock files whose copy is gone (deleted by hand, or by a program that
    // ended before it deleted the lock), unless a live program holds one: it
    // may be about to write that copy.
    for (const fs::path& lock : plat::ListWildcard(folder, "*.slc.lock")) {
        fs::path copy = lock;
        // Drops only the last extension, turning "<copy>.slc.lock" back into the copy's own name.
        copy.replace_extension();
        if (!IsTempSceneCopyName(copy.filename().string())) continue;
        struct stat st {};
        if (::lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Only ENOENT proves that the copy is gone. Another error, such as denied access, says
        // nothing about it, so the lock file stays.
        if (::lstat(copy.c_str(), &st) == 0 || errno != ENOENT) continue;
        const int fd = TakeSceneCopyLock(lock, false);
        if (fd < 0) continue;
        // Asked again under the lock, because a holder may have written the copy between the first
        // test and the locking.
        if (::lstat(copy.c_str(), &st) != 0 && errno == ENOENT) ::unlink(lock.c_str());
        ::close(fd);
    }
    return removed;
}

void RaiseOpenFileLimit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    // With a soft limit of 1024 and a hard limit of 4096 the soft limit becomes 2048; with 256 and
    // 512 it becomes 512. A soft limit already that high is not lowered, and a failed change
    // simply leaves the old limit.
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
    // 0 is a real replay result, so a negative number marks "not set": (0, 5) gives 0 and (-1, 5)
    // gives 5.
    return replayExitCode >= 0 ? replayExitCode : frameworkCode;
}

bool RegisterShellFileTypes(const fs::path& dataHome, const fs::path& program) {
    // The program path is quoted so that a path with spaces stays one argument; %f is replaced by
    // the file to open.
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
        // The write stands before `&& ok` so that a failure on the first file does not skip the
        // second. A directory that could not be created shows up here as a failed write.
        ok = plat::WriteFileAtomic(path, *text) && ok;
    }
    return ok;
}

// Static storage starts zeroed, so a crash before the buffers are filled reads empty strings.
char g_crashFolder[kCrashBufferBytes] = {};
char g_crashKvlogPath[kCrashBufferBytes] = {};

void FillCrashBuffer(char (&buffer)[kCrashBufferBytes], const std::string& text) {
    // At most 4095 bytes fit beside the NUL. A longer path is dropped instead of cut, since a
    // shortened path could name a different place.
    if (text.size() >= kCrashBufferBytes) {
        buffer[0] = '\0';
        return;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
}
