#pragma once
// Plays a recorded run back: the transport checks every line the program
// sends against the recorded sends, hands out the recorded replies, and
// moves a virtual clock by the recorded waits, so every time-out of the
// channel happens as it did. The first difference is reported once as a
// divergence; from then on sends give -2 and receives "cancelled". Where the
// journal left part of the controller's stream out (an RxOmitted record),
// nothing after it can be compared: the playback stops there with its own
// report, not as a divergence.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "job/Clock.h"
#include "job/RemoteTransport.h"
#include "job/TapeRecord.h"

// Why a playback stopped.
enum TapeStop : int32_t {
    kTapeDiverged = 0,
    kTapeExhausted = 1,
    kTapeStreamOmitted = 2,  // the journal left out part of the controller's stream
};

struct TapeDivergence {
    int32_t kind = kTapeDiverged;  // a TapeStop
    int32_t tapeSeq = 0;
    std::string tapeText;  // the record at the tape position
    std::string detail;    // what the program did instead
    int32_t layer = 0, pass = 0, region = 0;
    int32_t tapePos = 0;
    // kTapeStreamOmitted: what the journal left out from the tape position.
    int32_t omittedReceives = 0;
    int64_t omittedBytes = 0, omittedLines = 0;
};

using TapeDivergenceFn = std::function<void(const TapeDivergence&)>;
using TapeRewriteFn = std::function<std::string(const std::string&)>;
using TapeLogFn = std::function<void(const std::string&)>;

// A line rewriter over (old, new) pairs: every occurrence of old, left to
// right, continuing after the inserted text; empty or identical pairs are
// skipped.
std::string RewriteTapeText(const std::string& text,
                            const std::vector<std::pair<std::string, std::string>>& pairs);

// A package run extracts each region file under a fresh name
// ("player_temp" + separator + 36-character UUID + ".dxf"), so two runs of
// one package never send the same ADD_LOGO_BYNAME line. Sends are compared
// with every such name replaced by one placeholder; the names found are
// appended to *found when given.
std::string MaskPlayerTemp(const std::string& text, std::vector<std::string>* found = nullptr);

class CTapeTransport : public IRemoteTransport {
public:
    CTapeTransport(std::vector<TapeRecord> records, IClock* clock, TapeDivergenceFn onDiverge,
                   TapeRewriteFn rewriter, TapeLogFn logSink);

    bool Connect(const std::string& ip, int port) override;
    int Send(const char* bytes, int length) override;
    int Recv(char* buffer, int capacity, int timeoutMs, int& outLength) override;
    void Disconnect() override;
    bool IsConnected() override { return connected_; }
    bool IsReal() override { return false; }
    void SetPosition(int layer, int pass, int region) override;

    size_t Position() const { return pos_; }
    bool Diverged() const { return diverged_; }

    // A run that ended by itself (not cancelled) while still connected: the
    // recorded run must have let go of the link here too. When the tape goes
    // on with anything but its Disconnect, the replay did not re-enact the
    // recorded run (it ended early) and diverges, instead of passing for a
    // replay that played everything.
    void CheckRunEnd();

    // Receives in a row answered by a made-up time-out before a divergence.
    static constexpr int kMaxSyntheticTimeouts = 200;

private:
    void Skip();
    std::string Rewrite(const std::string& s) const;
    // Replies also get the extraction names learnt from matched sends.
    std::string RewriteReply(const std::string& s) const;
    void Diverge(int kind, const std::string& detail);

    std::vector<TapeRecord> records_;
    size_t pos_ = 0;
    IClock* clock_;
    TapeDivergenceFn onDiverge_;
    TapeRewriteFn rewriter_;
    TapeLogFn log_;
    bool connected_ = false, diverged_ = false;
    int32_t synthetic_ = 0;
    int32_t gapLeft_ = 0;
    int32_t layer_ = 0, pass_ = 0, region_ = 0;
    std::vector<std::pair<std::string, std::string>> learned_;  // recorded name -> this run's
};
