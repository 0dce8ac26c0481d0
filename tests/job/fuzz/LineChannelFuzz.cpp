// The controller's replies are untrusted bytes: the line assembly, the reply
// classification of the channel and the error-code texts take any stream.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "job/Clock.h"
#include "job/RemoteChannel.h"

namespace {

// Hands the input out in chunks whose sizes the input's first byte picks.
class BytesTransport : public IRemoteTransport {
public:
    BytesTransport(std::string_view bytes, IClock* clock, size_t chunk)
        : bytes_(bytes), clock_(clock), chunk_(chunk) {}
    bool Connect(const std::string&, int) override { return connected_ = true; }
    int Send(const char*, int n) override { return n; }
    int Recv(char* buf, int cap, int timeoutMs, int& out) override {
        out = 0;
        if (!connected_) return kRecvDisconnected;
        if (pos_ >= bytes_.size()) {
            clock_->Advance(timeoutMs);
            return kRecvTimeout;
        }
        size_t n = std::min({chunk_, bytes_.size() - pos_, static_cast<size_t>(cap)});
        std::memcpy(buf, bytes_.data() + pos_, n);
        pos_ += n;
        out = static_cast<int>(n);
        clock_->Advance(1);
        return kRecvData;
    }
    void Disconnect() override { connected_ = false; }
    bool IsConnected() override { return connected_; }
    bool IsReal() override { return false; }
    void SetPosition(int, int, int) override {}

private:
    std::string_view bytes_;
    IClock* clock_;
    size_t chunk_, pos_ = 0;
    bool connected_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    LineAssembler a;
    a.Append(bytes.data(), bytes.size());
    std::string line;
    while (a.TakeLine(line)) (void)NgCodeToMessage(line);
    (void)a.Overflowed();
    CVirtualClock clock(0xFFFFFF00u);
    RemoteChannel ch(std::make_unique<BytesTransport>(bytes, &clock, chunk), &clock);
    ch.SetDrainWindowMs(1);
    // Drains before commands, commands, bare waits and announced replies, in
    // an order the input's second byte picks.
    const unsigned order = size > 1 ? data[1] : 0;
    for (int i = 0; i < 16 && ch.IsConnected(); ++i) {
        const unsigned step = (order >> (i % 8)) & 3;
        if (step == 0 && !ch.DrainStale()) (void)ch.FaultText();
        if (step == 1) ch.ExpectFurtherReply();
        std::string r = step == 2
                            ? ch.SendCommand("E", "", 500, nullptr)
                            : ch.WaitReply(i % 2 ? "OK" : "MOVE_TO[X=1.0000,Y=2.0000,Z=0.0000:0]",
                                           500, nullptr);
        (void)NgCodeToMessage(r);
        (void)ShownControllerLine(ch.OtherLine());
        if (r == "TIMEOUT" || r == "PROTOCOL_ERROR") break;
    }
    (void)ch.FaultText();
    return 0;
}
