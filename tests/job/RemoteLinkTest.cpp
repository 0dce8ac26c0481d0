// The controller link below the run: tape escapes and records, the line
// channel's assembly and reply classification on a virtual clock (also
// across the wrap of the 32-bit tick), the command policy's prompts, and
// the tape playback transport.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "DriverTestSupport.h"
#include "job/Clock.h"
#include "job/MachinePolicy.h"
#include "job/RemoteChannel.h"
#include "job/TapeRecord.h"
#include "job/TapeTransport.h"
#include "log/ResString.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

// Plays scripted receive results; an empty script times out. Every receive
// moves the virtual clock by its own time-out (time-outs) or by `ms`.
class ScriptTransport : public IRemoteTransport {
public:
    struct Step {
        int result = kRecvData;
        std::string data;
        int ms = 0;
        size_t minSends = 0;  // held back until this many sends went out
    };
    explicit ScriptTransport(IClock* clock) : clock_(clock) {}
    std::deque<Step> steps;
    std::vector<std::string> sent;
    bool connected = true;
    int sendResult = 0;  // 0 = all bytes
    bool Connect(const std::string&, int) override { return connected = true; }
    int Send(const char* b, int n) override {
        sent.emplace_back(b, n);
        return sendResult ? sendResult : n;
    }
    int Recv(char* buf, int cap, int timeoutMs, int& out) override {
        out = 0;
        if (!connected) return kRecvDisconnected;
        if (steps.empty() || sent.size() < steps.front().minSends) {
            clock_->Advance(timeoutMs);
            return kRecvTimeout;
        }
        Step s = steps.front();
        steps.pop_front();
        if (s.result == kRecvTimeout) {
            clock_->Advance(timeoutMs);
            return kRecvTimeout;
        }
        clock_->Advance(s.ms);
        if (s.result == kRecvDisconnected) connected = false;
        if (s.result != kRecvData) return s.result;
        size_t n = std::min<size_t>(s.data.size(), static_cast<size_t>(cap));
        std::memcpy(buf, s.data.data(), n);
        out = static_cast<int>(n);
        return kRecvData;
    }
    void Disconnect() override { connected = false; }
    bool IsConnected() override { return connected; }
    bool IsReal() override { return false; }
    void SetPosition(int, int, int) override {}

private:
    IClock* clock_;
};

struct Link {
    CVirtualClock clock{100000};
    ScriptTransport* t = nullptr;
    std::unique_ptr<RemoteChannel> channel;
    explicit Link(uint32_t start = 100000) : clock(start) {
        auto tr = std::make_unique<ScriptTransport>(&clock);
        t = tr.get();
        channel = std::make_unique<RemoteChannel>(std::move(tr), &clock);
    }
    size_t gate = 0;  // replies wait for this many sends
    void Reply(std::string data, int ms = 0) {
        t->steps.push_back({kRecvData, std::move(data), ms, gate});
    }
    // Long data in receives of at most 4000 bytes.
    void ReplyChunked(const std::string& data) {
        for (size_t at = 0; at < data.size(); at += 4000) Reply(data.substr(at, 4000));
    }
    void Silence(int polls) {
        for (int i = 0; i < polls; ++i) t->steps.push_back({kRecvTimeout, "", 0, gate});
    }
};

}  // namespace

TEST(TapeData, EscapesAndUnescapes) {
    struct Row {
        std::string bytes, escaped;
    } rows[] = {
        {"E[]\r\n", "E\\u005B\\u005D\\u000D\\u000A"},
        {"OK\r\n", "OK\\u000D\\u000A"},
        {"a\"b|c\\d", "a\\u0022b\\u007Cc\\u005Cd"},
        {std::string("\x00\x7F\xFF", 3), "\\u0000\\u007F\\u00FF"},
        {"plain text 123", "plain text 123"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(EscapeTapeData(r.bytes), r.escaped);
        std::string back;
        ASSERT_TRUE(UnescapeTapeData(r.escaped, back)) << r.escaped;
        EXPECT_EQ(back, r.bytes);
    }
    std::string out;
    EXPECT_TRUE(UnescapeTapeData("\\u00ff", out));  // either case
    for (const char* bad : {"\\", "\\u00", "\\u004", "\\x0041", "\\u0G41", "a\\n"})
        EXPECT_FALSE(UnescapeTapeData(bad, out)) << bad;
}

TEST(TapeData, ParsesRecordsOfEveryKind) {
    TapeRecord r;
    ASSERT_TRUE(ParseTapeRecord(
        "[DBG|2024-01-01T00:00:00.000|seq=00001|cat=Tape|act=Tx|msg=|p="
        "{\"seq\":7,\"conn\":1,\"t\":5,\"data\":\"E\\u005B\\u005D\\u000D\\u000A\"}]",
        3, r));
    EXPECT_EQ(r.kind, kTapeTx);
    EXPECT_EQ(r.seq, 7);
    EXPECT_EQ(r.data, "E[]\r\n");
    EXPECT_EQ(r.line, 3);
    ASSERT_TRUE(
        ParseTapeRecord("[DBG|x|seq=1|cat=Tape|act=Rx|msg=|p={\"seq\":8,\"conn\":1,"
                        "\"t\":5,\"waitMs\":120,\"result\":\"data\",\"data\":\"OK\"}]",
                        0, r));
    EXPECT_EQ(r.kind, kTapeRx);
    EXPECT_EQ(r.waitMs, 120);
    EXPECT_EQ(FormatTapeRecord(r), "[tape 8] RX OK wait=120ms");
    ASSERT_TRUE(
        ParseTapeRecord("[DBG|x|seq=1|cat=Tape|act=Gap|msg=|p={\"seq\":9,\"conn\":1,"
                        "\"t\":5,\"polls\":3,\"waitMs\":600}]",
                        0, r));
    EXPECT_EQ(r.polls, 3);
    ASSERT_TRUE(
        ParseTapeRecord("[DBG|x|seq=1|cat=Tape|act=RxOmitted|msg=|p={\"seq\":10,\"conn\":1,"
                        "\"t\":5,\"receives\":9723,\"bytes\":5000000000,\"lines\":48615}]",
                        0, r));
    EXPECT_EQ(r.kind, kTapeRxOmitted);
    EXPECT_EQ(r.receives, 9723);
    EXPECT_EQ(r.bytes, 5000000000LL) << "counts beyond 32 bits";
    EXPECT_EQ(r.lines, 48615);
    EXPECT_EQ(FormatTapeRecord(r),
              "[tape 10] RX-OMITTED receives=9723 bytes=5000000000 lines=48615");
    EXPECT_FALSE(ParseTapeRecord("[OP |x|cat=Tape|act=Tx|p={}]", 0, r));
    EXPECT_FALSE(ParseTapeRecord("[DBG|x|cat=Remote|act=Tx|p={}]", 0, r));
    EXPECT_FALSE(ParseTapeRecord("[DBG|x|cat=Tape|act=Rx|msg=|p={\"result\":\"odd\"}]", 0, r));
    EXPECT_FALSE(ParseTapeRecord("[DBG|x|cat=Tape|act=Tx|msg=|p={\"data\":\"\\q\"}]", 0, r));
    std::string longText(120, 'a');
    EXPECT_EQ(PrintableTapeText(longText), std::string(97, 'a') + "\xE2\x80\xA6");
}

TEST(NgCodes, MapToTheControllerTable) {
    struct Row {
        const char* reply;
        uint32_t id;  // 0 = empty text
    } rows[] = {
        {"NG[21]", 45427},   {"NG[290]", 45464}, {"NG[35]", 45434},
        {"NG[ 121]", 45465}, {"NG[999]", 45472}, {"NG[abc]", 45472},
        {"NG[", 0},          {"OK", 0},          {"NG[-5]", 45472},
    };
    for (const Row& r : rows)
        EXPECT_EQ(NgCodeToMessage(r.reply), r.id ? std::wstring(LoadResString(r.id)) : L"")
            << r.reply;
    EXPECT_EQ(NgCodeToMessage("NG[21]"), L"G_MARK_PEN 參數錯誤或筆號超出範圍（1~256）");
}

TEST(LineAssembly, CutsLinesAndCapsAnUnterminatedOne) {
    LineAssembler a;
    std::string line;
    a.Append("OK\r\nE[]\r\nEN", 11);
    ASSERT_TRUE(a.TakeLine(line));
    EXPECT_EQ(line, "OK");
    ASSERT_TRUE(a.TakeLine(line));
    EXPECT_EQ(line, "E[]");
    EXPECT_FALSE(a.TakeLine(line));
    a.Append("D[]\r\n", 5);
    ASSERT_TRUE(a.TakeLine(line));
    EXPECT_EQ(line, "END[]");
    std::string big(LineAssembler::kMaxLine, 'x');
    a.Append(big.data(), big.size());
    EXPECT_FALSE(a.Overflowed());
    a.Append("y", 1);
    EXPECT_TRUE(a.Overflowed());
}

TEST(RemoteChannel, ClassifiesReplies) {
    const std::string move = "MOVE_TO[X=1.0000,Y=2.0000,Z=0.0000:0]";
    struct Row {
        std::vector<std::string> lines;
        std::string expected, result;
    } rows[] = {
        {{move}, move, "OK"},  // the exact echo
        {{"OK"}, move, "OK"},
        {{"MarkEnd", "", move}, move, "OK"},        // status noise skipped
        {{"END[]"}, move, "ECHO_MISMATCH[END[]]"},  // another command's echo
        {{"NG[122] busy"}, move, "NG[122] busy"},
        {{"E[]", "OK"}, "OK", "OK"},        // no mismatch when OK is due
        {{" OK", "OK "}, "OK", "TIMEOUT"},  // no trimming
        {{"hello"}, move, "TIMEOUT"},
    };
    for (const Row& r : rows) {
        Link l;
        for (const auto& s : r.lines) l.Reply(s + "\r\n");
        EXPECT_EQ(l.channel->WaitReply(r.expected, 1000, nullptr), r.result) << r.lines[0];
    }
    // Bytes arriving one by one still give one line.
    Link split;
    for (char c : std::string("OK\r\n")) split.Reply(std::string(1, c));
    EXPECT_EQ(split.channel->WaitReply("OK", 1000, nullptr), "OK");
    // A cancel set before the call answers without reading.
    Link cancelled;
    cancelled.Reply("OK\r\n");
    std::atomic<bool> cancel{true};
    EXPECT_EQ(cancelled.channel->WaitReply("OK", 1000, &cancel), "CANCEL");
    EXPECT_EQ(cancelled.t->steps.size(), 1u);
    // The peer closing while a line is awaited.
    Link closed;
    closed.t->steps.push_back({kRecvDisconnected, "", 0});
    EXPECT_EQ(closed.channel->WaitReply("OK", 1000, nullptr), "DISCONNECTED");
}

// The deadline passes 2^32 while the clock has not: waits must still run
// their whole time-out, neither ending at once nor running on forever.
TEST(RemoteChannel, DeadlinesSurviveTheTickWrap) {
    Link l(0xFFFFFF00u);
    l.Silence(2);
    l.Reply("OK\r\n", 100);  // 500 ms after the start, past the wrap
    EXPECT_EQ(l.channel->WaitReply("OK", 1000, nullptr), "OK");

    Link t(0xFFFFFF00u);
    EXPECT_EQ(t.channel->WaitReply("OK", 1000, nullptr), "TIMEOUT");
    EXPECT_EQ(t.clock.NowMs(), 0xFFFFFF00u + 1000u);

    Link d(0xFFFFFFF0u);
    d.Reply("stale\r\n");
    d.channel->DrainStale();  // reads although now + 50 wraps
    EXPECT_TRUE(d.t->steps.empty());

    Link r(0xFFFFFF00u);
    EXPECT_EQ(r.channel->ReadLine(0), "TIMEOUT");
    r.Reply("A\r\nB\r\n");
    EXPECT_EQ(r.channel->ReadLine(10), "A");
    EXPECT_EQ(r.channel->ReadLine(0), "B");  // buffered: no receive needed
}

TEST(RemoteChannel, RefusesEndlessLinesAndHugeCommands) {
    Link l;
    for (int i = 0; i < 20; ++i) l.Reply(std::string(4095, 'z'));
    EXPECT_EQ(l.channel->WaitReply("OK", 100000, nullptr), "PROTOCOL_ERROR");
    EXPECT_FALSE(l.t->connected);
    EXPECT_EQ(l.channel->Fault(), ProtocolFault::LineTooLong);
    EXPECT_EQ(l.channel->FaultText(), plat::FormatWin(LoadResString(45761), 64));

    Link h;
    EXPECT_EQ(h.channel->SendCommand("ADD_LOGO_BYNAME", std::string(70000, 'p'), 1000, nullptr),
              "SEND_ERROR");
    EXPECT_TRUE(h.t->sent.empty());
    h.t->sendResult = -1;
    EXPECT_EQ(h.channel->SendCommand("DEL_OBJ", "WORKLOGO", 1000, nullptr), "SEND_ERROR");
}

// A reply counts only for a command still owed one: a late reply to a
// command that timed out is drained as before, but a reply waiting when
// nothing is owed stops the channel before the next command goes out.
TEST(RemoteChannel, RepliesCountOnlyForCommandsThatAreOwedOne) {
    struct Row {
        const char* name;
        std::vector<std::string> sent;     // commands sent first, each timing out
        bool furtherReply;                 // one more reply announced (E[]'s "OK")
        std::vector<std::string> waiting;  // lines waiting before the next command
        bool stops;
        std::string named;  // the line the fault names
    } rows[] = {
        {"late reply of a timed-out command", {"G_MARK_PEN"}, false, {"OK"}, false, ""},
        {"late echo, status and other lines",
         {"DEL_OBJ"},
         false,
         {"MarkEnd", "", "DEL_OBJ[WORKLOGO]", "hello"},
         false,
         ""},
        {"E's second reply announced", {}, true, {"OK"}, false, ""},
        {"a reply before any command", {}, false, {"OK"}, true, "OK"},
        {"an echo before any command", {}, false, {"END[]"}, true, "END[]"},
        {"an error reply before any command", {}, false, {"NG[3]"}, true, "NG[3]"},
        {"more replies than commands owed", {"G_MARK_PEN"}, false, {"OK", "OK"}, true, "OK"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        drivertest::LogCapture log;
        Link l;
        for (const std::string& cmd : r.sent)
            EXPECT_EQ(l.channel->SendCommand(cmd, "1", 200, nullptr), "TIMEOUT");
        if (r.furtherReply) l.channel->ExpectFurtherReply();
        l.gate = l.t->sent.size();
        for (const std::string& line : r.waiting) l.Reply(line + "\r\n");
        l.gate = l.t->sent.size() + 1;
        l.Reply("OK\r\n");  // the reply to the next command, once it is sent
        EXPECT_EQ(l.channel->DrainStale(), !r.stops);
        const size_t before = l.t->sent.size();
        const std::string next = l.channel->SendCommand("E", "", 1000, nullptr);
        if (!r.stops) {
            EXPECT_EQ(next, "OK");
            EXPECT_EQ(l.channel->Fault(), ProtocolFault::None);
            EXPECT_TRUE(log.Find("ProtocolError").empty());
            continue;
        }
        EXPECT_EQ(next, "PROTOCOL_ERROR");
        EXPECT_EQ(l.t->sent.size(), before) << "nothing more goes out";
        EXPECT_FALSE(l.channel->SendRaw("END", ""));
        EXPECT_EQ(l.channel->WaitReply("OK", 1000, nullptr), "PROTOCOL_ERROR");
        EXPECT_EQ(l.channel->Fault(), ProtocolFault::UnaskedReply);
        const std::wstring text = l.channel->FaultText();
        EXPECT_NE(text.find(L"\u300C" + plat::Utf8ToWide(r.named) + L"\u300D"), std::wstring::npos)
            << plat::WideToUtf8(text);
        auto recs = log.Find("ProtocolError");
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_TRUE(recs[0].op);
        EXPECT_NE(recs[0].params.find("\"reason\":\"unasked_reply\""), std::string::npos);
        // A new connection starts clean.
        EXPECT_TRUE(l.channel->Connect("127.0.0.1", 1));
        EXPECT_EQ(l.channel->Fault(), ProtocolFault::None);
    }
}

// Lines that are neither replies nor status notices never end a wait, but
// an endless stream of them does; the last other line is kept for the
// time-out question.
TEST(RemoteChannel, EndsAFloodOfNonRepliesAndKeepsTheOtherLine) {
    {
        Link l;
        l.gate = 1;
        std::string flood;
        // Status notices among them do not count, nor save the stream.
        for (int i = 0; i < RemoteChannel::kMaxNonReplyLines + 1; ++i)
            flood += i % 100 ? "BUSY\r\n" : "BUSY\r\nMarkEnd\r\n";
        l.ReplyChunked(flood);
        EXPECT_EQ(l.channel->SendCommand("DEL_OBJ", "WORKLOGO", 3000, nullptr), "PROTOCOL_ERROR");
        EXPECT_EQ(l.channel->Fault(), ProtocolFault::NonReplyFlood);
        EXPECT_NE(l.channel->FaultText().find(L"BUSY"), std::wstring::npos);
        EXPECT_LT(l.clock.NowMs() - 100000u, 3000u) << "ended before its time-out";
    }
    {  // Within the limit the stream only waits; the count goes on while the
       // command is polled after its time-out, and starts over with the next.
        Link l;
        l.gate = 1;
        std::string some;
        for (int i = 0; i < RemoteChannel::kMaxNonReplyLines; ++i) some += "\r\n";
        l.ReplyChunked(some);
        EXPECT_EQ(l.channel->SendCommand("DEL_OBJ", "WORKLOGO", 1000, nullptr), "TIMEOUT");
        l.gate = 1;
        l.Reply("\x01garbage\r\n");
        EXPECT_EQ(l.channel->WaitReply("DEL_OBJ[WORKLOGO]", 1000, nullptr), "PROTOCOL_ERROR")
            << "one line over, in the time-out's poll";
        Link n;
        n.gate = 1;
        n.Reply("\x01garbage \xFE\r\n");
        EXPECT_EQ(n.channel->SendCommand("G_MARK_PEN", "1", 1000, nullptr), "TIMEOUT");
        EXPECT_EQ(n.channel->OtherLine(), "\x01garbage \xFE");
        EXPECT_EQ(ShownControllerLine(n.channel->OtherLine()), L"\\x01garbage \\xFE");
        n.Reply("OK\r\n");  // late
        EXPECT_TRUE(n.channel->DrainStale()) << "the late reply is owed";
        EXPECT_EQ(n.channel->SendCommand("E", "", 1000, nullptr), "TIMEOUT");
        EXPECT_EQ(n.channel->OtherLine(), "") << "kept per command";
    }
    // Shown lines are cut.
    EXPECT_EQ(ShownControllerLine(std::string(100, 'a')),
              std::wstring(kShownLineChars, L'a') + L"\u2026");
}

// A controller may report its status at any time, for as long as a mark
// takes: a mark far longer than the bound of other lines, reported every
// 10 ms (as the virtual clock has it), ends with its confirmation, also
// when the status reaches the drain before the next command.
TEST(RemoteChannel, StatusThroughALongMarkNeverCountsAsAFlood) {
    constexpr int kLines = RemoteChannel::kMaxNonReplyLines * 3 / 2;  // 150 s at 100 a second
    Link l;
    l.gate = 1;
    for (int i = 0; i < kLines; ++i) l.Reply(i % 2 ? "MotionEnd\r\n" : "MarkEnd\r\n", 10);
    l.Reply("END[]\r\n", 10);
    for (int i = 0; i < kLines; ++i) l.Reply("MarkEnd\r\n");
    ASSERT_TRUE(l.channel->SendRaw("END", ""));
    EXPECT_EQ(l.channel->WaitReply("END[]", 200000, nullptr), "OK");
    EXPECT_GE(l.clock.NowMs() - 100000u, static_cast<uint32_t>(kLines) * 10u);
    l.channel->SetDrainWindowMs(1);
    EXPECT_TRUE(l.channel->DrainStale());
    EXPECT_EQ(l.channel->Fault(), ProtocolFault::None);
    EXPECT_EQ(l.channel->OtherLine(), "") << "status is not what the controller answered instead";
}

TEST(RemoteChannel, LogsControllerTextAsValidJson) {
    drivertest::LogCapture log;
    Link l;
    l.Reply("NG[3] bad \"name\" C:\\x\r\n");
    l.channel->SendCommand("GRAPHIC_NAME", "a\"b\\c", 1000, nullptr);
    auto recs = log.Find("SendCommand");
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().params,
              "{\"cmd\":\"GRAPHIC_NAME\",\"param\":\"a\\\"b\\\\c\",\"result\":\"NG[3] bad "
              "\\\"name\\\" C:\\\\x\"}");
}

TEST(CommandText, ShortensPathsAndNamesCommands) {
    EXPECT_EQ(ShortenCommandPath(L"DEL_OBJ[WORKLOGO]"), L"DEL_OBJ[WORKLOGO]");
    std::wstring win =
        L"ADD_LOGO_BYNAME[C:\\Users\\operator\\Documents\\jobs\\part_0001\\"
        L"layer_001_pass_1_region_001.dxf:WORKLOGO:0]";
    EXPECT_EQ(ShortenCommandPath(win),
              L"ADD_LOGO_BYNAME[C:\\...\\layer_001_pass_1_region_001.dxf:WORKLOGO:0]");
    std::wstring posix =
        L"ADD_LOGO_BYNAME[/home/operator/.local/state/OrvoVuveza/temp/"
        L"layer_001_pass_1_region_001.dxf:WORKLOGO:0]";
    EXPECT_EQ(ShortenCommandPath(posix),
              L"ADD_LOGO_BYNAME[/.../layer_001_pass_1_region_001.dxf:WORKLOGO:0]");
    EXPECT_EQ(ShortenCommandPath(L"no brackets"), L"no brackets");
    EXPECT_EQ(CommandDisplayName(L"MOVE_TO[X=1]"), LoadResString(44026));
    EXPECT_EQ(CommandDisplayName(L"E"), LoadResString(44030));
    EXPECT_EQ(CommandDisplayName(L"ADD_LOGO_BYNAME[x]"), LoadResString(44028));
    EXPECT_EQ(CommandDisplayName(L"QUERY[]"), LoadResString(44036));
}

namespace {

// Receives the policy's posts on the posting thread and answers them.
struct PromptSink : plat::IMessageSink {
    std::vector<MachinePrompt> prompts;
    int timeouts = 0;
    std::function<void(PromptSink&, const MachinePrompt*)> answer;
    void OnMessage(uint32_t msg, uintptr_t, std::unique_ptr<plat::MessagePayload> p) override {
        if (msg == WM_RUN_PROMPT) {
            prompts.push_back(static_cast<MachinePromptPayload*>(p.get())->prompt);
            if (answer) answer(*this, &prompts.back());
        } else if (msg == WM_RUN_TIMEOUT) {
            ++timeouts;
            if (answer) answer(*this, nullptr);
        }
    }
};

struct Policy {
    Link link;
    PromptSink sink;
    plat::WindowHandle window = plat::RegisterWindow(&sink);
    std::atomic<int32_t> ngCell{0}, toCell{0};
    std::atomic<bool> cancel{false};
    InstantSleeper sleeper;
    EchoTimeoutState echo;
    MachineContext c;
    Policy() {
        c.channel = link.channel.get();
        c.layer = 2;
        c.pass = 1;
        c.region = 3;
        c.window = window;
        c.timeoutCell = &toCell;
        c.ngCell = &ngCell;
        c.cancel = &cancel;
        c.sleeper = &sleeper;
        c.echo = &echo;
        c.label = L"遠端指令";
        link.gate = 1;  // replies come after the command, not to the drain before it
    }
    ~Policy() { plat::UnregisterWindow(window); }
};

}  // namespace

TEST(MachinePolicy, PromptsOnErrorsAndTimeOuts) {
    {  // NG 290 on DEL_OBJ: the operator's answer comes back unchanged.
        for (int answer : {1, 2, 3}) {
            Policy p;
            p.link.Reply("NG[290]\r\n");
            p.sink.answer = [&](PromptSink&, const MachinePrompt*) { p.ngCell.exchange(answer); };
            EXPECT_EQ(SendMachineCommand(p.c, "DEL_OBJ", "WORKLOGO", 3000), answer);
            ASSERT_EQ(p.sink.prompts.size(), 1u);
            EXPECT_EQ(p.sink.prompts[0].tag, L"");
            EXPECT_EQ(p.sink.prompts[0].reply, L"NG[290]");
            EXPECT_EQ(p.sink.prompts[0].detail, L"DEL_OBJ 無法刪除，或物件不存在");
            EXPECT_EQ(p.sink.prompts[0].cell, nullptr);
        }
    }
    {  // A late OK after the time-out settles the question with 4.
        Policy p;
        p.link.Silence(30);
        p.link.Reply("OK\r\n");
        EXPECT_EQ(SendMachineCommand(p.c, "G_MARK_PEN", "2", 1000), kAnswerDone);
        ASSERT_EQ(p.sink.prompts.size(), 1u);
        EXPECT_EQ(p.sink.prompts[0].tag, L"TIMEOUT");
        EXPECT_EQ(p.sink.prompts[0].cell, &p.toCell);
        EXPECT_EQ(p.toCell.load(), kAnswerLate);
    }
    {  // A late NG: the time-out question closes, an error question follows.
        Policy p;
        p.link.Silence(30);
        p.link.Reply("NG[21]\r\n");
        p.sink.answer = [&](PromptSink& /*s*/, const MachinePrompt* m) {
            if (m && m->tag.empty()) p.ngCell.exchange(kAnswerSkip);
        };
        EXPECT_EQ(SendMachineCommand(p.c, "G_MARK_PEN", "2", 1000), kAnswerSkip);
        ASSERT_EQ(p.sink.prompts.size(), 2u);
        EXPECT_EQ(p.sink.prompts[1].reply, L"NG[21]");
        EXPECT_EQ(p.toCell.load(), kAnswerLate);
    }
    {  // The run's cancel ends an open error question with abort.
        Policy p;
        p.link.Reply("NG[5]\r\n");
        p.sink.answer = [&](PromptSink&, const MachinePrompt*) { p.cancel.store(true); };
        EXPECT_EQ(SendMachineCommand(p.c, "E", "", 5000), kAnswerAbort);
    }
    {  // Echo time-out, the operator forces on.
        Policy p;
        p.sink.answer = [&](PromptSink&, const MachinePrompt*) { p.toCell.exchange(kAnswerSkip); };
        EXPECT_TRUE(WaitMachineEcho(p.c, "MOVE_TO[X]", 2000, 0, "MOVE_TO[X]"));
        EXPECT_EQ(p.sink.timeouts, 1);
        EXPECT_EQ(p.echo.label, "MOVE_TO[X]");
    }
    {  // Echo time-out, Enter withdraws the question; the echo then arrives.
        Policy p;
        p.link.gate = 0;  // an echo wait follows a raw send the test does not make
        p.link.Silence(8);
        p.link.Reply("MOVE_TO[X]\r\n");
        p.sink.answer = [&](PromptSink&, const MachinePrompt*) { p.toCell.exchange(kAnswerRetry); };
        EXPECT_TRUE(WaitMachineEcho(p.c, "MOVE_TO[X]", 1000, 0, "MOVE_TO[X]"));
        EXPECT_EQ(p.toCell.load(), kAnswerLate);
    }
    {  // A mismatching echo after a raw send stops the run.
        Policy p;
        p.link.gate = 0;
        p.link.Reply("END[]\r\n");
        EXPECT_FALSE(WaitMachineEcho(p.c, "MOVE_TO[X]", 1000, 0, "MOVE_TO[X]"));
    }
}

namespace {

int g_seq = 0;  // reset by each tape test, so the printed numbers are its own

TapeRecord Rec(int kind, std::string data = "", int waitMs = 0, int polls = 0, int result = 0) {
    int& seq = g_seq;
    TapeRecord r;
    r.kind = kind;
    r.seq = ++seq;
    r.data = std::move(data);
    r.waitMs = waitMs;
    r.polls = polls;
    r.result = result;
    return r;
}

}  // namespace

TEST(TapeTransport, PlaysRecordsAndReportsTheFirstDivergence) {
    g_seq = 0;
    CVirtualClock clock;
    std::vector<TapeDivergence> reports;
    std::vector<std::string> log;
    std::vector<TapeRecord> tape = {Rec(kTapeConnect),           Rec(kTapeTx, "FILE[a.kqm]\r\n"),
                                    Rec(kTapeRxBegin),           Rec(kTapeGap, "", 600, 3),
                                    Rec(kTapeRx, "OK\r\n", 120), Rec(kTapeTx, "E[]\r\n"),
                                    Rec(kTapeRx, "", 5, 0, 2)};
    CTapeTransport t(
        tape, &clock, [&](const TapeDivergence& d) { reports.push_back(d); }, nullptr,
        [&](const std::string& s) { log.push_back(s); });
    ASSERT_TRUE(t.Connect("127.0.0.1", 9600));
    std::string line = "FILE[a.kqm]\r\n";
    EXPECT_EQ(t.Send(line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
    EXPECT_EQ(log.back(), "[tape 2] TX FILE[a.kqm]\\r\\n   match");
    char buf[64];
    int n = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Recv(buf, 64, 200 + i, n), kRecvTimeout);
    EXPECT_EQ(clock.NowMs(), 100000u + 200 + 201 + 202);
    EXPECT_EQ(t.Recv(buf, 64, 200, n), kRecvData);
    EXPECT_EQ(std::string(buf, n), "OK\r\n");
    EXPECT_EQ(clock.NowMs(), 100000u + 603 + 120);
    // Waiting while the tape's next record is a send: synthetic time-outs,
    // then a divergence.
    int r = kRecvTimeout;
    int calls = 0;
    while (r == kRecvTimeout && calls < 500) {
        r = t.Recv(buf, 64, 10, n);
        ++calls;
    }
    EXPECT_EQ(r, kRecvCancelled);
    EXPECT_EQ(calls, CTapeTransport::kMaxSyntheticTimeouts + 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 0);
    EXPECT_EQ(t.Send("x", 1), -2);
    EXPECT_EQ(reports.size(), 1u);  // reported once
}

// Where the journal left part of the controller's stream out, playback
// stops with a report of its own (what was left out, where), whether the
// program waits for more there or sends its next command.
TEST(TapeTransport, StopsWhereTheJournalLeftTheStreamOut) {
    for (bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "the program waits" : "the program sends");
        g_seq = 0;
        CVirtualClock clock;
        std::vector<TapeDivergence> reports;
        std::vector<TapeRecord> tape = {Rec(kTapeConnect),   Rec(kTapeTx, "END[]\r\n"),
                                        Rec(kTapeRxBegin),   Rec(kTapeRx, "MarkEnd\r\n", 10),
                                        Rec(kTapeRxOmitted), Rec(kTapeTx, "DEL_OBJ[WORKLOGO]\r\n"),
                                        Rec(kTapeDisconnect)};
        tape[4].receives = 9723;
        tape[4].bytes = 87507;
        tape[4].lines = 9723;
        CTapeTransport t(
            tape, &clock, [&](const TapeDivergence& d) { reports.push_back(d); }, nullptr, nullptr);
        t.SetPosition(1, 1, 3);
        ASSERT_TRUE(t.Connect("127.0.0.1", 9600));
        ASSERT_EQ(t.Send("END[]\r\n", 7), 7);
        char buf[64];
        int n = 0;
        ASSERT_EQ(t.Recv(buf, 64, 200, n), kRecvData);
        if (waits)
            EXPECT_EQ(t.Recv(buf, 64, 200, n), kRecvCancelled);
        else
            EXPECT_EQ(t.Send("DEL_OBJ[WORKLOGO]\r\n", 19), -2);
        ASSERT_EQ(reports.size(), 1u);
        const TapeDivergence& d = reports[0];
        EXPECT_EQ(d.kind, kTapeStreamOmitted);
        EXPECT_EQ(d.omittedReceives, 9723);
        EXPECT_EQ(d.omittedBytes, 87507);
        EXPECT_EQ(d.omittedLines, 9723);
        EXPECT_EQ(d.tapePos, 4);
        EXPECT_EQ(d.region, 3);
        EXPECT_EQ(d.tapeText, "[tape 5] RX-OMITTED receives=9723 bytes=87507 lines=9723");
    }
}

TEST(TapeTransport, ComparesSendsThroughRewritesAndExtractionNames) {
    CVirtualClock clock;
    int diverged = 0;
    const std::string uuidA = "player_temp/0f8fad5b-d9cb-469f-a165-70867728950e.dxf";
    const std::string uuidB = "player_temp\\7c9e6679-7425-40de-944b-e07fc1f90ae7.dxf";
    std::vector<TapeRecord> tape = {
        Rec(kTapeConnect), Rec(kTapeTx, "ADD_LOGO_BYNAME[/old/x/" + uuidA + ":WORKLOGO:0]\r\n"),
        Rec(kTapeRx, "ADD_LOGO_BYNAME[/old/x/" + uuidA + ":WORKLOGO:0]\r\n"),
        Rec(kTapeTx, "DEL_OBJ[WORKLOGO]\r\n")};
    std::vector<std::pair<std::string, std::string>> pairs = {{"/old/", "/new/"}};
    CTapeTransport t(
        tape, &clock, [&](const TapeDivergence&) { ++diverged; },
        [&](const std::string& s) { return RewriteTapeText(s, pairs); }, nullptr);
    ASSERT_TRUE(t.Connect("h", 1));
    std::string sent = "ADD_LOGO_BYNAME[/new/x/" + uuidB + ":WORKLOGO:0]\r\n";
    EXPECT_EQ(t.Send(sent.data(), static_cast<int>(sent.size())), static_cast<int>(sent.size()));
    char buf[256];
    int n = 0;
    ASSERT_EQ(t.Recv(buf, 256, 100, n), kRecvData);
    EXPECT_EQ(std::string(buf, n), sent);  // the echo names this run's file
    std::string other = "DEL_OBJ[OTHER]\r\n";
    EXPECT_EQ(t.Send(other.data(), static_cast<int>(other.size())), -2);
    EXPECT_EQ(diverged, 1);
    // An empty tape diverges as exhausted at once.
    std::vector<TapeDivergence> d;
    CTapeTransport empty(
        {}, &clock, [&](const TapeDivergence& x) { d.push_back(x); }, nullptr, nullptr);
    EXPECT_FALSE(empty.Connect("h", 1));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, 1);
}
