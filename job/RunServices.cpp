/*
 * Answers a run's questions about connection and safe height from the profile and system settings,
 * asking again on each call and keeping no copy here. KeepAwake starts a systemd-inhibit child in
 * Acquire and ends it in Release. held_ records the request and pid_ the child, so a request can
 * be held with no child behind it. Requests are not counted: one Release undoes several Acquires.
 */
#include "job/RunServices.h"

#include <fcntl.h>
#include <signal.h>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "job/SystemSettings.h"
#include "platform/Number.h"
#include "platform/Profile.h"
#include "platform/Text.h"

extern char** environ;

ProfileRunSettings& ProfileRunSettings::Instance() {
    static ProfileRunSettings s;
    return s;
}

RunConnectionSettings ProfileRunSettings::Connection() {
    auto& p = plat::Profile::Instance();
    RunConnectionSettings s;
    s.ip = plat::WideToUtf8(p.GetString(L"RemoteOrvo", L"IP", L"127.0.0.1"));
    s.port = syscfg::ReadInt(syscfg::SettingId::Port);
    s.kqmPath = p.GetString(L"RemoteOrvo", L"KqmPath", L"");
    s.timeoutSec = syscfg::ReadInt(syscfg::SettingId::TimeoutSec);
    s.moveTimeoutSec = syscfg::ReadInt(syscfg::SettingId::MoveTimeoutSec);
    return s;
}

double ProfileRunSettings::PartSafeZmm() {
    // A text beyond its range ("1e308", "-1", "nan") would pass the START's
    // check against the part tops, or reach the machine as a move: it counts
    // as the default, and the start-up names it.
    return syscfg::Read(syscfg::SettingId::PartSafeZmm);
}

void KeepAwake::Acquire() {
    if (held_) return;
    // Set before the program is looked for: if it is missing or fails to start, Held() still
    // answers true and later calls return at once.
    held_ = true;
    const char* prog = "/usr/bin/systemd-inhibit";
    if (access(prog, X_OK) != 0) return;
    std::vector<std::string> args = {"systemd-inhibit",  "--what=idle:sleep",   "--mode=block",
                                     "--who=OrvoVuveza", "--why=engraving run", "sleep",
                                     "infinity"};
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so ending it also ends its "sleep infinity".
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, prog, &fa, &attr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
}

void KeepAwake::Release() {
    if (!held_) return;
    held_ = false;
    // A pid_ of 0 means no child was started; kill would then signal this process's own group.
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
}
