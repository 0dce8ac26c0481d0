// The program's binding of the real tracing library and collector (real
// processes, private folders and shared-object names).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <cstring>
#include <thread>

#include "LogTestSupport.h"
#include "log/ResString.h"
#include "platform/InstanceLock.h"
#include "platform/Profile.h"
#include "platform/SharedMemory.h"
#include "platform/System.h"

namespace fs = std::filesystem;
using namespace logtest;

namespace {

// Private shared-object names, no display for the collector (it runs its
// engine without a window), and a profile of the test's own.
class BindingFixture : public LogFixture {
protected:
    // Runs after the members are set up, so the shared-object tag and the emptied display
    // variables are already in the environment.
    BindingFixture() {
        log->SetClock(nullptr);  // the library dates its files by the real clock
        // The profile is one object for the whole process. The second test writes LogService keys
        // through it, and this path puts them in the test's own folder.
        plat::Profile::Instance().SetPath(home.root() / "profile.ini");
    }
    ~BindingFixture() override {
        // The body of a destructor runs before the members are destroyed, so ORVO_SHM_TAG still
        // holds this test's tag when the processes are searched and the shared objects unlinked.
        // SIGKILL cannot be caught or ignored, which ends a hung collector too.
        EndOurCollectors(SIGKILL);  // never leave one behind
        plat::UnlinkTaggedSharedObjects();
    }
    // Collectors started for this test: the program file and our tag in
    // their environment.
    void EndOurCollectors(int sig) {
        // Built in the form an entry has in /proc/<pid>/environ, NAME=value, so it can be searched
        // for as plain bytes.
        const std::string tagLine = "ORVO_SHM_TAG=" + plat::GetEnv("ORVO_SHM_TAG");
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            // Folders in /proc with all-digit names are processes. The check also means std::stoi
            // below gets digits only.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string cmd = testsupport::ReadBytes(e.path() / "cmdline");
            if (cmd.find("KVLogHarbor_x64") == std::string::npos) continue;
            const std::string env = testsupport::ReadBytes(e.path() / "environ");
            // Entries in environ end with a NUL byte. With that byte in the search, tag "b12" does
            // not match a process tagged "b123", which may belong to another test run.
            if (env.find(tagLine + '\0') == std::string::npos) continue;
            // The signal is sent without waiting for the process to end. A caller that needs the
            // collector gone asks CollectorGone() afterwards.
            kill(std::stoi(name), sig);
        }
    }
    // The value is text and goes in as it stands, so a case can write "10" as well as "0" or "1".
    // LOG_PATH leads into the kv folder under the test's home, which is where the first test looks
    // for the finished logs.
    void WriteSection(const std::string& enable) {
        testsupport::WriteBytes(home.root() / "config" / "KVLogHarbor.config",
                                "[KVTDATA_ORVO_VUVEZA]\nENABLE=" + enable +
                                    "\nLOG_PATH=" + (home.root() / "kv" / "orvo.kvlog").string() +
                                    "\nLOG_KEEP_DAYS=30\n");
    }
    // The collector's process id as the program's ring shows it.
    int CollectorOfChannel() {
        plat::SharedMemory ring;
        // 0 means that no ring of this name and size could be opened. It is also the result when
        // the ring exists but its id field is still zero.
        if (!ring.Open("KVTDATA_ORVO_VUVEZA", 4160544)) return 0;
        uint64_t id = 0;
        // The 8 bytes at 4160016 end at 4160024, inside the 4160544 bytes opened above. memcpy
        // reads them without relying on the alignment of the address.
        std::memcpy(&id, static_cast<char*>(ring.View()) + 4160016, 8);
        return static_cast<int>(id);
    }
    // Waits until no collector holds its instance lock.
    bool CollectorGone() {
        // 1000 rounds of 10 ms give the collector about ten seconds. After that the result is
        // false, so a collector that stays fails the test instead of hanging it.
        for (int i = 0; i < 1000; ++i) {
            if (!plat::InstanceLock::IsHeld("KVLogHarbor_SingleInst")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string ConfigText() {
        return testsupport::ReadBytes(home.root() / "config" / "KVLogHarbor.config");
    }

    // The process id keeps the names of two test runs on the same machine apart.
    // EndOurCollectors() finds its processes by this same value.
    testsupport::ScopedEnv tag{"ORVO_SHM_TAG", "b" + std::to_string(getpid())};
    testsupport::ScopedEnv noDisplay{"DISPLAY", ""};
    testsupport::ScopedEnv noWayland{"WAYLAND_DISPLAY", ""};
    int collector_ = 0;
};

std::string Utf16File(const fs::path& p) {
    const std::string bytes = testsupport::ReadBytes(p);
    std::u16string units;
    // Starts behind the first two bytes, the place of the byte order mark, and joins pairs with
    // the low byte first: 57 5B becomes U+5B57. The bound i + 1 < size drops an odd last byte and
    // gives an empty text for a file under two bytes. Without the unsigned casts, a byte from 80
    // up would be sign-extended and spoil the high half.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return plat::WideToUtf8(plat::Utf16ToWide(units));
}

// The text of a record from its "[SES|" or "[OP |" up to its "|seq=" part
// left out: the kind, then everything after the sequence number.
std::string RecordTail(const std::string& text, const std::string& needle) {
    // Cuts from the needle itself through the next ']'. With the needle "[SES|", the text "x
    // [SES|a|b] y" gives "[SES|a|b]". A needle inside a record leaves out what stands before it,
    // so parts that differ between the two logs need not match.
    const size_t at = text.find(needle);
    if (at == std::string::npos) return "";
    const size_t end = text.find(']', at);
    // A record without a closing bracket is returned to the end of the text.
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

}  // namespace

TEST_F(BindingFixture, CollectorWritesTheSameRecordsAsTheJournal) {
    WriteSection("1");  // levels 1 (OP) and 3 (SES) pass; DBG records (2) do not
    ASSERT_TRUE(log->BindTracer(W(ORVO_TRACER_DIR)));
    collector_ = CollectorOfChannel();
    EXPECT_GT(collector_, 0) << "the collector drains the program's channel";
    log->Op("App", "AppStart", true, LoadResString(41001), "{}");
    // Taken while the service is running, to be compared with the path it reports after
    // Shutdown().
    const std::wstring live = log->CurrentKvlogPath(false);
    log->Shutdown();
    // The collector is a separate process and may still be writing after Shutdown() returns, so
    // the test waits for it to go before reading the .kvlog file.
    EXPECT_TRUE(CollectorGone()) << "the last release tells the collector to quit";

    const std::wstring current = log->CurrentKvlogPath(true);
    EXPECT_EQ(current, live);
    EXPECT_EQ(fs::path(U(current)).parent_path(), home.root() / "kv");
    const std::string kvlog = Utf16File(U(current));
    std::string rlog;
    // The journal is found by its extension, since its full name is not fixed here. The assertion
    // below stops the test if none was found.
    for (const auto& e : fs::directory_iterator(home.root() / "kv"))
        if (e.path().extension() == ".rlog") rlog = testsupport::ReadBytes(e.path());
    ASSERT_FALSE(rlog.empty());
    // The test logs AppStart itself but not AppExit, so that record has to come from the service,
    // and the files are read after Shutdown() for this reason.
    for (const char* needle : {"[SES|", "|cat=App|act=AppStart|", "|cat=App|act=AppExit|"}) {
        const std::string inKv = RecordTail(kvlog, needle);
        // This check carries the next one: RecordTail() returns "" for a missing record, and
        // searching for "" succeeds in any text.
        EXPECT_FALSE(inKv.empty()) << needle << " missing from " << kvlog;
        EXPECT_NE(rlog.find(inKv), std::string::npos) << inKv;
    }
    EXPECT_NE(kvlog.find("(Sys0) [SES|"), std::string::npos) << "behind the tracer's header";
    EXPECT_NE(kvlog.find("[OrvoVuveza AppExit]"), std::string::npos);
}

TEST_F(BindingFixture, SectionStatesDecideBetweenChannelAndDirectMode) {
    struct Case {
        const char* what;
        const char* enable;  // nullptr: no section
        int profileWritten;  // LogService/ConfigSectionWritten before
        // The flag can change without the section being written: an existing section with ENABLE=0
        // moves it from 0 to 1, while one with ENABLE=10 leaves it at 0.
        int profileAfter;
        bool channel;  // traced through the collector's channel
        bool wiped;    // the ConfigWiped record
        const char* enableAfter;
    } cases[] = {
        {"ENABLE 10 counts as enabled", "10", 0, 0, true, false, "10"},
        {"ENABLE 0 is left alone: direct mode", "0", 0, 1, false, false, "0"},
        {"no section: written, then the channel", nullptr, 0, 1, true, false, "1"},
        {"section removed after it was written", nullptr, 1, 1, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left behind. A case without an enable value then starts with
        // no config file at all.
        fs::remove_all(home.root() / "config");
        if (c.enable) WriteSection(c.enable);
        plat::Profile::Instance().WriteInt(L"LogService", L"ConfigSectionWritten",
                                           c.profileWritten);
        auto service = std::make_unique<TestLogService>();
        PaneSink sink;
        // Attached before BindTracer(), because the ConfigWiped record counted below may be
        // written during binding.
        service->SetOutputWindow(sink.handle());
        ASSERT_TRUE(service->BindTracer(W(ORVO_TRACER_DIR)));
        collector_ = CollectorOfChannel();
        const std::wstring path = service->CurrentKvlogPath(false);
        // The whole file name has to match, so Orvo_ with eight digits and .kvlog means direct
        // mode and any other name counts as the channel.
        const bool direct = std::regex_match(fs::path(U(path)).filename().string(),
                                             std::regex("Orvo_[0-9]{8}\\.kvlog"));
        EXPECT_EQ(!direct, c.channel) << U(path);
        int wiped = 0;
        for (const auto& l : sink.lines())
            if (U(l.text).find("|cat=Log|act=ConfigWiped|ok=0|") != std::string::npos) ++wiped;
        EXPECT_EQ(wiped, c.wiped ? 1 : 0);
        const std::string config = ConfigText();
        if (c.enableAfter)
            EXPECT_NE(config.find(std::string("ENABLE=") + c.enableAfter + "\n"), std::string::npos)
                << config;
        else
            EXPECT_EQ(config.find("KVTDATA_ORVO_VUVEZA"), std::string::npos) << config;
        EXPECT_EQ(plat::Profile::Instance().GetInt(L"LogService", L"ConfigSectionWritten", 0),
                  c.profileAfter);
        service->Shutdown();
        // In direct mode nobody took a collector reference: it is told by
        // nobody to quit and is ended here.
        if (!c.channel) EndOurCollectors(SIGTERM);
        // The next case needs a free instance lock, otherwise it could meet the collector of this
        // one.
        EXPECT_TRUE(CollectorGone());
    }
}

TEST_F(BindingFixture, LibraryInKVTracerWithoutCollectorTracesDirectly) {
    const fs::path program = home.root() / "prog" / "bin";
    const fs::path tracerDir = home.root() / "prog" / "KVTracer";
    fs::create_directories(program);
    fs::create_directories(tracerDir);
    // Only the library is linked into the KVTracer folder beside bin. The collector program is not
    // there, which is the situation under test.
    fs::create_symlink(fs::path(ORVO_TRACER_DIR) / "libKVTracerLib_x64.so",
                       tracerDir / "libKVTracerLib_x64.so");
    ASSERT_TRUE(log->BindTracer(W(program.string())));
    // rfind with position 0 can match only at the start, so this asks whether the name begins with
    // Orvo_.
    EXPECT_EQ(fs::path(U(log->CurrentKvlogPath(false))).filename().string().rfind("Orvo_", 0), 0u)
        << "direct trace mode on the default path";
    EXPECT_FALSE(fs::exists(home.root() / "config" / "KVLogHarbor.config"))
        << "no collector: no section registered";
    log->Shutdown();
}
