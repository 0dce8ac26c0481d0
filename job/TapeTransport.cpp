/*
 * Answers connect, send and receive calls from a list of records by moving one cursor, pos_,
 * forward through it. Connect, Send and Disconnect first step over receive starts and gaps, while
 * Recv consumes those itself and moves the clock. A send is compared after rewriting and masking
 * both sides, and the file names it pairs up are replaced in later replies. Diverge latches
 * diverged_, after which the cursor stays where it is and calls fail.
 */
#include "job/TapeTransport.h"

#include <algorithm>
#include <cstring>

#include "platform/Number.h"

namespace {

bool IsHexOrDash(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

// "player_temp" + '/' or '\' + 36 UUID characters + ".dxf" -> one placeholder;
// the names found go to *found when given.
std::string MaskPlayerTemp(const std::string& s, std::vector<std::string>* found) {
    static const std::string kDir = "player_temp";
    static const std::string kMask = "player_temp/<extracted>.dxf";
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t at = s.find(kDir, i);
        if (at == std::string::npos) break;
        size_t p = at + kDir.size();
        // After the directory word come 1 separator, 36 name characters and 4 of extension, 41 in
        // all. The length is tested first, so the indexing below stays inside the string.
        bool match = p + 1 + 36 + 4 <= s.size() && (s[p] == '/' || s[p] == '\\');
        if (match) {
            for (size_t k = 0; k < 36 && match; ++k) match = IsHexOrDash(s[p + 1 + k]);
            match = match && s.compare(p + 37, 4, ".dxf") == 0;
        }
        if (match) {
            if (found) found->push_back(s.substr(at, p + 41 - at));
            out.append(s, i, at - i);
            // Either separator ends up as the mask's '/', so names that differ only there compare
            // equal.
            out += kMask;
            i = p + 41;
        } else {
            // Copies the text through the directory word and resumes behind it, so the scan moves
            // on and a real name further along is still found.
            out.append(s, i, p - i);
            i = p;
        }
    }
    out.append(s, i, std::string::npos);
    return out;
}

std::string RewriteTapeText(const std::string& text,
                            const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string s = text;
    // Pairs apply in order to the same string, so a later one also sees what an earlier one
    // inserted: (a, b) then (b, c) turns a into c.
    for (const auto& [from, to] : pairs) {
        // An empty search text is found at each position, so the loop below would not end.
        if (from.empty() || from == to) continue;
        size_t at = 0;
        while ((at = s.find(from, at)) != std::string::npos) {
            s.replace(at, from.size(), to);
            // Without this step a pair such as (a, aa) would match its own output forever.
            at += to.size();
        }
    }
    return s;
}

CTapeTransport::CTapeTransport(std::vector<TapeRecord> records, IClock* clock,
                               TapeDivergenceFn onDiverge, TapeRewriteFn rewriter,
                               TapeLogFn logSink)
    : records_(std::move(records)),
      clock_(clock),
      onDiverge_(std::move(onDiverge)),
      rewriter_(std::move(rewriter)),
      log_(std::move(logSink)) {}

void CTapeTransport::SetPosition(int layer, int pass, int region) {
    layer_ = layer;
    pass_ = pass;
    region_ = region;
}

void CTapeTransport::Skip() {
    while (pos_ < records_.size() &&
           (records_[pos_].kind == kTapeRxBegin || records_[pos_].kind == kTapeGap)) {
        ++pos_;
        // Drops the rest of a half-used gap; otherwise its count would carry over into the next
        // gap.
        gapLeft_ = 0;
    }
}

std::string CTapeTransport::Rewrite(const std::string& s) const {
    return rewriter_ ? rewriter_(s) : s;
}

std::string CTapeTransport::RewriteReply(const std::string& s) const {
    // The rewriter runs first because learned_ holds recorded names as they look after Rewrite,
    // the form Send took them in.
    return RewriteTapeText(Rewrite(s), learned_);
}

void CTapeTransport::Diverge(int kind, const std::string& detail) {
    if (diverged_) return;
    diverged_ = true;
    TapeDivergence d;
    d.kind = kind;
    if (pos_ < records_.size()) {
        const TapeRecord& r = records_[pos_];
        d.tapeSeq = r.seq;
        d.tapeText = FormatTapeRecord(r);
        if (r.kind == kTapeRxOmitted) {
            // The program got here as the recorded run did; what came next is
            // not on the tape.
            d.kind = kTapeStreamOmitted;
            d.omittedReceives = r.receives;
            d.omittedBytes = r.bytes;
            d.omittedLines = r.lines;
        }
    } else {
        d.tapeSeq = records_.empty() ? 0 : records_.back().seq;
        d.tapeText =
            "\xEF\xBC\x88\xE5\xB8\xB6\xE5\xAD\x90\xE5\xB7\xB2\xE5\x88\xB0\xE5\xBA\x95"
            "\xEF\xBC\x89";  // （帶子已到底）
    }
    d.detail = detail;
    d.layer = layer_;
    d.pass = pass_;
    d.region = region_;
    d.tapePos = static_cast<int32_t>(pos_);
    if (onDiverge_) onDiverge_(d);
}

bool CTapeTransport::Connect(const std::string& ip, int port) {
    if (diverged_) return false;
    Skip();
    std::string detail = plat::CFormat("CONNECT %s:%d", ip.c_str(), port);
    if (pos_ >= records_.size()) {
        Diverge(1, detail);
        return false;
    }
    if (records_[pos_].kind != kTapeConnect) {
        Diverge(0, detail);
        return false;
    }
    // The recorded result is played back, so a recorded failure returns false without diverging.
    // The address goes only into the report text.
    connected_ = records_[pos_].ok != 0;
    ++pos_;
    synthetic_ = 0;
    return connected_;
}

int CTapeTransport::Send(const char* bytes, int length) {
    if (diverged_) return -2;
    // -1 marks a call that cannot be sent and leaves the cursor alone; -2 means the playback has
    // diverged.
    if (!connected_ || !bytes || length < 1) return -1;
    Skip();
    synthetic_ = 0;
    std::vector<std::string> sentNames, tapeNames;
    std::string sent =
        MaskPlayerTemp(Rewrite(std::string(bytes, static_cast<size_t>(length))), &sentNames);
    if (pos_ >= records_.size()) {
        Diverge(1, PrintableTapeText(sent));
        return -2;
    }
    const TapeRecord& r = records_[pos_];
    if (r.kind != kTapeTx || MaskPlayerTemp(Rewrite(r.data), &tapeNames) != sent) {
        Diverge(0, PrintableTapeText(std::string(bytes, static_cast<size_t>(length))));
        return -2;
    }
    // The recorded extraction names stand for this run's in the replies.
    for (size_t k = 0; k < tapeNames.size() && k < sentNames.size(); ++k)
        if (tapeNames[k] != sentNames[k]) learned_.emplace_back(tapeNames[k], sentNames[k]);
    if (log_) log_(FormatTapeRecord(r) + "   match");
    ++pos_;
    return length;
}

int CTapeTransport::Recv(char* buffer, int capacity, int timeoutMs, int& outLength) {
    outLength = 0;
    if (diverged_) return kRecvCancelled;
    if (!connected_) return kRecvDisconnected;
    int32_t t = std::max(0, timeoutMs);
    while (pos_ < records_.size()) {
        const TapeRecord& r = records_[pos_];
        if (r.kind == kTapeRxBegin) {
            ++pos_;
            continue;
        }
        if (r.kind == kTapeRx) {
            ++pos_;
            synthetic_ = 0;
            // The recorded wait passes before the result is looked at, so disconnects and errors
            // take their time too.
            if (clock_) clock_->Advance(r.waitMs);
            if (log_) log_(FormatTapeRecord(r) + "   play");
            if (r.result == 2) {
                connected_ = false;
                return kRecvDisconnected;
            }
            if (r.result != 0) return kRecvError;
            std::string data = RewriteReply(r.data);
            if (static_cast<long long>(data.size()) > capacity) {
                Diverge(0, "RECV buffer too small for tape record");
                return kRecvCancelled;
            }
            std::memcpy(buffer, data.data(), data.size());
            outLength = static_cast<int>(data.size());
            return kRecvData;
        }
        if (r.kind == kTapeRxOmitted) {
            // The recorded run went on reading what the journal did not keep.
            Diverge(kTapeStreamOmitted, plat::CFormat("RECV timeout=%dms", t));
            return kRecvCancelled;
        }
        if (r.kind == kTapeGap) {
            // With polls 3 the first call leaves 2 and the third reaches 0 and moves on; polls 0
            // counts as one. Time advances by the caller's time-out, not the recorded wait.
            if (gapLeft_ == 0) gapLeft_ = std::max(1, r.polls);
            if (--gapLeft_ == 0) ++pos_;
            if (clock_) clock_->Advance(t);
            synthetic_ = 0;
            return kRecvTimeout;
        }
        // The program waits where the recorded run had already moved on.
        if (++synthetic_ > kMaxSyntheticTimeouts) {
            Diverge(0, plat::CFormat("RECV timeout=%dms\xEF\xBC\x88\xE9\x80\xA3\xE7\xBA\x8C\xE5\x90"
                                     "\x88\xE6\x88\x90\xE9\x80\xBE\xE6\x99\x82 %d \xE6\xAC\xA1"
                                     "\xEF\xBC\x89",
                                     t, synthetic_));
            return kRecvCancelled;
        }
        // The cursor stays put so a later send can still match this record, while the clock moves
        // on by the time-out.
        if (clock_) clock_->Advance(t);
        return kRecvTimeout;
    }
    Diverge(1, plat::CFormat("RECV timeout=%dms", t));
    return kRecvCancelled;
}

// Has to run before Disconnect, which clears connected_ and would make it return at once.
void CTapeTransport::CheckRunEnd() {
    if (!connected_ || diverged_) return;
    Skip();
    // A journal cut short (a crash) ends anywhere.
    if (pos_ >= records_.size() || records_[pos_].kind == kTapeDisconnect) return;
    Diverge(0, "DISCONNECT");
}

void CTapeTransport::Disconnect() {
    if (!connected_) return;
    connected_ = false;
    if (diverged_) return;
    Skip();
    // Any other record stays under the cursor for the next call to judge; no divergence is raised
    // here.
    if (pos_ < records_.size() && records_[pos_].kind == kTapeDisconnect) ++pos_;
}
