#pragma once
// Window messages without a window system. A window (or any receiver) is
// registered and gets a handle; posting to a handle queues the message onto
// the UI thread through the installed dispatcher. A handle stays valid until
// its receiver unregisters, so a worker's post to a closed window fails
// cleanly. A payload travels owned: when the target is gone at delivery, or
// the post fails, it is freed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

constexpr uint32_t WM_APP = 0x8000;

using WindowHandle = uint64_t;  // 0 = no window

struct MessagePayload {
    virtual ~MessagePayload() = default;
};
struct TextPayload : MessagePayload {
    explicit TextPayload(std::wstring t) : text(std::move(t)) {}
    std::wstring text;
};

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // Runs on the UI thread (or the dispatcher's thread).
    virtual void OnMessage(uint32_t msg, uintptr_t wParam,
                           std::unique_ptr<MessagePayload> payload) = 0;
};

WindowHandle RegisterWindow(IMessageSink* sink);
void UnregisterWindow(WindowHandle h);
bool IsWindow(WindowHandle h);

// Queues the message for the sink behind `h`. False (and the payload freed)
// when `h` is not a window.
bool PostMessageTo(WindowHandle h, uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<MessagePayload> payload = nullptr);

// How posted messages reach the UI thread. The wx layer installs one that
// queues onto the main loop; without one, messages are delivered at once on
// the posting thread (tests and unattended tools).
using Dispatcher = std::function<void(std::function<void()>)>;
void SetDispatcher(Dispatcher d);

}  // namespace plat
