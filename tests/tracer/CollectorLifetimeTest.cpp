// Who starts the collector and who tells it to quit, with a fake spawner.
#include "tracer/CollectorLifetime.h"

#include <gtest/gtest.h>

#include "TracerTestSupport.h"

using namespace tracer;

namespace {

// Records what the lifetime did into a file, so children report too.
struct FakeWorld {
    // The hooks capture this, so the object must stay in place until its destructor installs empty
    // hooks again. isRunning answers false, which leaves the decision to start to the reference
    // count.
    explicit FakeWorld(const std::filesystem::path& log) : log_(log) {
        CollectorHooks h;
        h.isRunning = [] { return false; };
        h.start = [this](const std::string& program) { Note("start " + program); };
        h.postQuit = [this] { Note("quit"); };
        SetCollectorHooks(h);
    }
    ~FakeWorld() { SetCollectorHooks({}); }
    // Opens and closes the file for each event, so the entry is written out before the call
    // returns. A child that leaves through _exit needs this, since _exit flushes no stdio buffers.
    void Note(const std::string& what) {
        FILE* f = std::fopen(log_.c_str(), "a");
        std::fprintf(f, "%s|%d\n", what.c_str(), static_cast<int>(getpid()));
        std::fclose(f);
    }
    std::vector<std::string> Events() const {
        std::vector<std::string> out;
        std::string text = testsupport::ReadBytes(log_);
        size_t from = 0;
        while (from < text.size()) {
            const size_t nl = text.find('\n', from);
            const std::string line = text.substr(from, nl - from);
            // Keeps the word before the first space or bar: "start /dir/prog|12" gives start, and
            // "quit|12", which has no space, gives quit.
            out.push_back(
                line.substr(0, line.find(' ') < line.find('|') ? line.find(' ') : line.find('|')));
            from = nl + 1;
        }
        return out;
    }
    std::filesystem::path log_;
};

}  // namespace

TEST(CollectorLifetime, FirstReferenceStartsOneCollectorLastReleaseSendsQuit) {
    tracertest::TracerWorld world;
    FakeWorld fake(world.root() / "events.txt");
    // The pipes fix the order across both processes: parent adds, child adds, parent releases,
    // child releases. The count goes 1, 2, 1, 0, so only the first and last steps leave an event.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        char c;
        (void)!read(toChild[0], &c, 1);
        CollectorAddRef();  // the second process: no start
        (void)!write(toParent[1], "a", 1);
        (void)!read(toChild[0], &c, 1);
        CollectorRelease();  // the last one: quit
        // Ends the child without running the destructors of world and fake, which are the parent's
        // to clean up.
        _exit(0);
    }
    CollectorAddRef();
    EXPECT_EQ(fake.Events(), (std::vector<std::string>{"start"}));
    (void)!write(toChild[1], "g", 1);
    char c;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    CollectorRelease();
    EXPECT_EQ(fake.Events(), (std::vector<std::string>{"start"})) << "another handle lives";
    (void)!write(toChild[1], "g", 1);
    // The child must have ended before the file is read, or its quit entry could still be on the
    // way.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(fake.Events(), (std::vector<std::string>{"start", "quit"}));
    CollectorRelease();  // never below 0: nothing more
    EXPECT_EQ(fake.Events().size(), 2u);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(CollectorLifetime, ReferencesOfADeadProcessAreDropped) {
    tracertest::TracerWorld world;
    FakeWorld fake(world.root() / "events.txt");
    // A process takes two references and dies without releasing them.
    ASSERT_EQ(tracertest::InChild([] {
                  CollectorAddRef();
                  CollectorAddRef();
                  return 0;
              }),
              0);
    CollectorAddRef();  // the dead one's references do not count: start again
    CollectorRelease();
    // One start comes from the child and one from here. Had the two dead references counted, there
    // would be no second start, and the release would leave 2 and send no quit.
    EXPECT_EQ(fake.Events(), (std::vector<std::string>{"start", "start", "quit"}));
}

TEST(CollectorLifetime, TheCollectorLiesBesideTheCode) {
    const std::string p = CollectorProgramPath();
    EXPECT_EQ(p.substr(p.rfind('/') + 1), "KVLogHarbor_x64");
    EXPECT_EQ(p.front(), '/');
}
