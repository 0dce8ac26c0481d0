#include "platform/Messages.h"

#include <mutex>
#include <unordered_map>

namespace plat {

namespace {

struct Registry {
    std::mutex mutex;  // guards the fields below
    std::unordered_map<WindowHandle, IMessageSink*> sinks;
    WindowHandle next = 1;  // handles are never reused
    Dispatcher dispatcher;
    // Held while a sink runs and while a sink unregisters, so once
    // UnregisterWindow returns no delivery to that sink is under way (except
    // on the calling thread itself, a window closing from its own handler).
    std::recursive_mutex delivery;
};

Registry& Reg() {
    static Registry r;
    return r;
}

void Deliver(WindowHandle h, uint32_t msg, uintptr_t wParam,
             std::unique_ptr<MessagePayload> payload) {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> running(r.delivery);
    IMessageSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.sinks.find(h);
        if (it != r.sinks.end()) sink = it->second;
    }
    if (!sink) return;  // the window is gone: the payload is freed here
    sink->OnMessage(msg, wParam, std::move(payload));
}

}  // namespace

WindowHandle RegisterWindow(IMessageSink* sink) {
    if (!sink) return 0;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const WindowHandle h = r.next++;
    r.sinks.emplace(h, sink);
    return h;
}

void UnregisterWindow(WindowHandle h) {
    if (h == 0) return;
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> running(r.delivery);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sinks.erase(h);
}

bool IsWindow(WindowHandle h) {
    if (h == 0) return false;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.sinks.count(h) != 0;
}

bool PostMessageTo(WindowHandle h, uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<MessagePayload> payload) {
    Registry& r = Reg();
    Dispatcher dispatcher;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (h == 0 || r.sinks.count(h) == 0) return false;  // payload freed on return
        dispatcher = r.dispatcher;
    }
    if (!dispatcher) {
        Deliver(h, msg, wParam, std::move(payload));
        return true;
    }
    // std::function needs a copyable task: the payload travels in a shared
    // box, so a task the dispatcher drops unrun still frees it.
    auto box = std::make_shared<std::unique_ptr<MessagePayload>>(std::move(payload));
    dispatcher([h, msg, wParam, box] { Deliver(h, msg, wParam, std::move(*box)); });
    return true;
}

void SetDispatcher(Dispatcher d) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.dispatcher = std::move(d);
}

}  // namespace plat
