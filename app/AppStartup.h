#pragma once
// The decisions of the program's start-up and shutdown that need no window:
// the user-interface language, the cleaning of leftover temporary files, the
// order of the requests posted to the frame and the process exit code.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Window messages the start-up posts to the frame (handled after start-up).
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_CRASH_RECOVERY = WM_USER + 100;
inline constexpr uint32_t WM_OPEN_PACKAGE = WM_USER + 101;
inline constexpr uint32_t WM_RUN_REPLAY = WM_USER + 103;
inline constexpr uint32_t kAboutCommand = 57664;

// --- Language ------------------------------------------------------------

// The code for a locale name such as "zh_TW.UTF-8": zh_CN and zh_SG give
// "CHS", other zh_* "CHT", anything else (or empty) "ENU".
std::wstring LanguageFromLocale(std::string_view locale);
// The user's UI locale: LC_ALL, else LC_MESSAGES, else LANG.
std::string UserUiLocale();
// True when a language code may name a library: 2 to 8 ASCII letters. Any
// other value (a path piece, blanks) names no file.
bool IsLanguageLibraryCode(std::wstring_view code);

struct LanguageChoice {
    std::wstring language;         // the settled code ("CHT", "CHS", "ENU" or the profile's own)
    bool writeLanguage = false;    // derived from the locale: write Settings/Language
    bool resetLayout = false;      // drop the saved pane layout (captions of another language)
    bool writeLayoutLang = false;  // write `language` to Settings/LayoutLang
    bool simplifiedChinese = false;
    std::string libraryName;  // language library to load; empty = none
};

// From Settings/Language, Settings/LayoutLang and the user's locale.
LanguageChoice ChooseLanguage(const std::wstring& profileLanguage, const std::wstring& layoutLang,
                              std::string_view locale);

// --- Cleaning -------------------------------------------------------------

// Deletes the regular files matching "*.dxf" (any case) in the package
// player's folder. Returns how many went.
int CleanPlayerTemp(const std::filesystem::path& folder);
// A name made of 32 hexadecimal digits (either case), a '.' at index 32 and
// ending in ".slc" (any case): a temporary scene copy.
bool IsTempSceneCopyName(std::string_view name);
// Age from which a temporary scene copy is deleted: 14 days.
inline constexpr int64_t kTempSceneMaxAgeSeconds = 14 * 24 * 3600;
// The lock file of a temporary scene copy ("<copy>.lock"): a program that
// autosaves into the copy holds it (flock) for as long as the copy is its own.
std::filesystem::path SceneCopyLockPath(const std::filesystem::path& copy);
// Deletes the temporary scene copies (regular files) in `folder` last
// written 14 days or more before `now`, each with its lock file, and the
// lock files whose copy is gone. A copy written in the future is not old;
// a copy or lock file that a live program holds stays, however old. Returns
// how many copies went.
int CleanOldSceneCopies(const std::filesystem::path& folder, std::time_t now);

// Raises the soft limit of open files to min(hard limit, 2048) when lower.
void RaiseOpenFileLimit();

// --- Posted requests and exit ---------------------------------------------

// A request posted to the frame once start-up is done.
struct DeferredPost {
    bool command = false;  // a command id (true) or a window message
    uint32_t id = 0;
};
// In posting order: the about box, the package playback, the replay run;
// each only when asked for.
std::vector<DeferredPost> DeferredFramePosts(bool about, bool package, bool replay);

// The replay run's code when it set one (0 or more), else the framework's.
int ProcessExitCode(int replayExitCode, int frameworkCode);

// --- Shell registration -----------------------------------------------------

// Registers the program with the desktop: a .desktop entry that opens files
// with `program`, and the MIME types of .slc projects and .slcx packages,
// below `dataHome` (applications/, mime/packages/). Files are rewritten
// only when their content changes. False when one could not be written.
bool RegisterShellFileTypes(const std::filesystem::path& dataHome,
                            const std::filesystem::path& program);

// --- Crash capture ------------------------------------------------------------

// Filled at start-up for the crash handlers, which read them without
// allocating: the crash folder and the session's .kvlog path (UTF-8,
// NUL-terminated; a path that does not fit is stored empty).
inline constexpr size_t kCrashBufferBytes = 4096;
extern char g_crashFolder[kCrashBufferBytes];
extern char g_crashKvlogPath[kCrashBufferBytes];
// Copies `text` into a crash buffer (empty when it does not fit).
void FillCrashBuffer(char (&buffer)[kCrashBufferBytes], const std::string& text);
