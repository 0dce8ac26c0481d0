/*
 * Checks message delivery to windows that are known by handle, and above all who frees a payload.
 * A post goes to the sink at once when no dispatcher is set; otherwise it becomes a task that the
 * fixture queues and runs on request. Between post and delivery a window may close, the queue may
 * be dropped or other threads may post, and the tests step through these cases. CountedPayload
 * keeps a global count of live payloads, which must be back at zero when each test ends.
 */
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using plat::MessagePayload;
using plat::WindowHandle;

// Counts how many payloads are alive, so a leak or a double free shows.
std::atomic<int> g_alive{0};
struct CountedPayload : MessagePayload {
    explicit CountedPayload(int v) : value(v) { ++g_alive; }
    ~CountedPayload() override { --g_alive; }
    int value;
};

struct Received {
    uint32_t msg;
    uintptr_t wParam;
    int value;  // -1 without a payload
};

class RecordingSink : public plat::IMessageSink {
public:
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<MessagePayload> payload) override {
        // Gives null both for a missing payload and for one of another type, so either is recorded
        // as -1. The payload itself is freed when the handler's parameter goes away.
        auto* counted = dynamic_cast<CountedPayload*>(payload.get());
        // Without a dispatcher the handler runs inside the post, on whichever thread made it, so
        // the lists need a lock.
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back({msg, wParam, counted ? counted->value : -1});
        if (auto* text = dynamic_cast<plat::TextPayload*>(payload.get()))
            texts.push_back(text->text);
    }
    std::mutex mutex;
    std::vector<Received> got;
    std::vector<std::wstring> texts;
};

// A dispatcher that queues tasks until the test runs them, like a UI loop.
class Messages : public ::testing::Test {
protected:
    void TearDown() override {
        // The queueing dispatcher holds a pointer to this fixture and must be removed before the
        // fixture is destroyed. Tasks still queued at this point keep their payloads alive, so a
        // test has to run or drop its queue first.
        plat::SetDispatcher(nullptr);
        EXPECT_EQ(g_alive.load(), 0) << "every payload is freed exactly once";
    }
    void InstallQueue() {
        plat::SetDispatcher([this](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queue_.push_back(std::move(task));
        });
    }
    size_t RunQueue() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            // The tasks are moved out under the lock and run after it is released. A handler may
            // therefore post again without blocking on the mutex, and its task waits for the next
            // RunQueue().
            tasks.swap(queue_);
        }
        for (auto& t : tasks) t();
        return tasks.size();
    }
    void DropQueue() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Destroying the stored functions is what has to free the payloads they carry.
        queue_.clear();
    }
    std::mutex queueMutex_;
    std::vector<std::function<void()>> queue_;
};

TEST_F(Messages, WithoutDispatcherDeliversAtOnce) {
    RecordingSink sink;
    const WindowHandle h = plat::RegisterWindow(&sink);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(plat::IsWindow(h));
    // Without a dispatcher the message has reached the sink when this call returns, so the test
    // can look at the results with no waiting.
    EXPECT_TRUE(plat::PostMessageTo(h, plat::WM_APP + 5, 42,
                                    std::make_unique<plat::TextPayload>(L"layer 3")));
    EXPECT_TRUE(plat::PostMessageTo(h, plat::WM_APP + 6, 0, std::make_unique<CountedPayload>(9)));
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].msg, plat::WM_APP + 5);
    EXPECT_EQ(sink.got[0].wParam, 42u);
    EXPECT_EQ(sink.texts, std::vector<std::wstring>{L"layer 3"});
    EXPECT_EQ(sink.got[1].value, 9);
    plat::UnregisterWindow(h);
}

TEST_F(Messages, PostToAClosedWindowFailsAndFreesThePayload) {
    RecordingSink sink;
    const WindowHandle h = plat::RegisterWindow(&sink);
    plat::UnregisterWindow(h);
    EXPECT_FALSE(plat::IsWindow(h));
    // The payload has already been moved into the call, so a failing post must free it. Handle 0,
    // which no window gets, is treated in the same way.
    EXPECT_FALSE(plat::PostMessageTo(h, plat::WM_APP, 0, std::make_unique<CountedPayload>(1)));
    EXPECT_FALSE(plat::PostMessageTo(0, plat::WM_APP, 0, std::make_unique<CountedPayload>(2)));
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_TRUE(sink.got.empty());

    // A new window never gets the old handle, so stale posts cannot reach it.
    RecordingSink other;
    const WindowHandle h2 = plat::RegisterWindow(&other);
    EXPECT_NE(h2, h);
    EXPECT_FALSE(plat::PostMessageTo(h, plat::WM_APP, 0));
    EXPECT_TRUE(other.got.empty());
    plat::UnregisterWindow(h2);
}

TEST_F(Messages, QueuedMessageForAWindowClosedBeforeDeliveryIsFreed) {
    InstallQueue();
    RecordingSink sink;
    const WindowHandle h = plat::RegisterWindow(&sink);
    // True means that the message was accepted, not that it will be delivered: the window is still
    // open now but closes before the queue runs.
    EXPECT_TRUE(plat::PostMessageTo(h, plat::WM_APP + 1, 1, std::make_unique<CountedPayload>(1)));
    EXPECT_TRUE(sink.got.empty()) << "delivery waits for the UI loop";
    EXPECT_EQ(g_alive.load(), 1);
    plat::UnregisterWindow(h);
    // The task still runs and counts as one, but finds its window gone and drops the message.
    EXPECT_EQ(RunQueue(), 1u);
    EXPECT_TRUE(sink.got.empty());
    EXPECT_EQ(g_alive.load(), 0);

    // A task the loop drops unrun (shutdown) frees its payload too.
    RecordingSink live;
    const WindowHandle h2 = plat::RegisterWindow(&live);
    EXPECT_TRUE(plat::PostMessageTo(h2, plat::WM_APP, 0, std::make_unique<CountedPayload>(2)));
    DropQueue();
    EXPECT_EQ(g_alive.load(), 0);
    plat::UnregisterWindow(h2);
}

TEST_F(Messages, PostsFromManyThreadsAllArriveInOrderPerThread) {
    InstallQueue();
    RecordingSink sink;
    const WindowHandle h = plat::RegisterWindow(&sink);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([h, t] {
            // The thread number travels in wParam and the running number in the payload, so the
            // order can be checked for each thread afterwards.
            for (int i = 0; i < kEach; ++i)
                plat::PostMessageTo(h, plat::WM_APP, uintptr_t(t),
                                    std::make_unique<CountedPayload>(i));
        });
    for (std::thread& w : workers) w.join();
    // The workers have been joined, so all 4 * 500 = 2000 tasks are queued and one pass delivers
    // them on this thread.
    EXPECT_EQ(RunQueue(), size_t(kThreads * kEach));
    ASSERT_EQ(sink.got.size(), size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    // next[t] holds the value expected from thread t. Messages of different threads may mix
    // freely, but each thread's own values must come as 0, 1, 2 and so on.
    for (const Received& r : sink.got) EXPECT_EQ(r.value, next[r.wParam]++);
    plat::UnregisterWindow(h);
}

// A window that closes itself from its own handler, as a dialog does on a
// "finished" message: no dead lock, and later posts fail.
class SelfClosingSink : public plat::IMessageSink {
public:
    void OnMessage(uint32_t, uintptr_t, std::unique_ptr<MessagePayload>) override {
        ++calls;
        // The window goes away while its own message is still being delivered, so the delivery
        // must not hold a lock that this call needs.
        plat::UnregisterWindow(handle);
        EXPECT_FALSE(plat::PostMessageTo(handle, plat::WM_APP, 0));
    }
    WindowHandle handle = 0;
    int calls = 0;
};

TEST_F(Messages, SinkMayUnregisterFromItsOwnHandler) {
    SelfClosingSink sink;
    // The handler closes the window through this field, so it has to be set before the first post.
    sink.handle = plat::RegisterWindow(&sink);
    EXPECT_TRUE(plat::PostMessageTo(sink.handle, plat::WM_APP, 0));
    // Exactly one call: the post made inside the handler was refused and did not enter it again.
    EXPECT_EQ(sink.calls, 1);
    EXPECT_FALSE(plat::IsWindow(sink.handle));
}

}  // namespace
