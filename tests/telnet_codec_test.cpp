/*
 * Tests the client side of a telnet codec with the com port option by feeding it bytes as a server
 * would send them and comparing the data, the queued replies and the recorded state. Most tests
 * first pass in kSer2netOpening to get past negotiation, then call TakeOutput so that later
 * comparisons see only new replies. Receive can deliver the same bytes in one piece or singly,
 * which checks that the codec keeps its place between calls. The tests near the end send malformed
 * or excessive input and check that the data survives and the output stays limited.
 */
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using serial::ComPortSetting;
using serial::TelnetCodec;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                       NOP = 241, GA = 249;
constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, COMPORT = 44;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The data the codec finds in `wire`, given in one piece or one byte at a time.
Bytes Receive(TelnetCodec& codec, Bytes wire, bool byteByByte = false) {
    if (!byteByByte) {
        // The codec moves the data to the front of the buffer it is given and returns its length;
        // the rest is cut off.
        wire.resize(codec.Receive(wire));
        return wire;
    }
    Bytes data;
    for (std::uint8_t byte : wire) {
        // A result of 1 means the byte was data, 0 that the codec took it as part of a telnet
        // sequence.
        if (codec.Receive(std::span(&byte, 1)) == 1) data.push_back(byte);
    }
    return data;
}

// Copies the queue before dropping it, so the next call returns only what was queued since.
Bytes TakeOutput(TelnetCodec& codec) {
    Bytes out = codec.Output();
    codec.DropOutput(out.size());
    return out;
}

// What ser2net 4.3 sends on a connect to a telnet(rfc2217) accepter.
const Bytes kSer2netOpening = {IAC,  WILL, SGA, IAC,    DO,  SGA,  IAC,    WILL, ECHO, IAC,    DONT,
                               ECHO, IAC,  DO,  BINARY, IAC, WILL, BINARY, IAC,  DO,   COMPORT};

TEST(TelnetCodec, OffersBinarySuppressGoAheadAndTheComPortOption) {
    TelnetCodec codec;
    // The offers are queued without any input. Settled stays false because the peer has answered
    // none of them.
    EXPECT_EQ(TakeOutput(codec), (Bytes{IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO,
                                        SGA, IAC, WILL, COMPORT}));
    EXPECT_FALSE(codec.Settled());
}

TEST(TelnetCodec, Ser2netsOpeningSettlesWithOnlyEchoRefused) {
    TelnetCodec codec;
    TakeOutput(codec);
    EXPECT_TRUE(Receive(codec, kSer2netOpening).empty());
    // The server's words on SGA, BINARY and COMPORT agree to what the codec offered, so they need
    // no reply. Only WILL ECHO is a new request; DONT ECHO concerns something already off.
    EXPECT_EQ(TakeOutput(codec), (Bytes{IAC, DONT, ECHO}));
    EXPECT_TRUE(codec.Settled());
    EXPECT_TRUE(codec.BinaryBothWays());
    EXPECT_TRUE(codec.ComPortAccepted());
    // Said again, nothing changes and nothing is answered: no negotiation loop.
    Receive(codec, kSer2netOpening);
    // The repeated WILL ECHO asks again for an option that is still off and is refused again,
    // while the repeated agreements draw no reply.
    EXPECT_EQ(TakeOutput(codec), (Bytes{IAC, DONT, ECHO}));
    Receive(codec, {IAC, DO, SGA, IAC, WILL, BINARY});
    EXPECT_TRUE(TakeOutput(codec).empty());
}

TEST(TelnetCodec, UnaskedOptionsAreRefusedOnceAndEnabledOnesTurnedOffAreAgreed) {
    TelnetCodec codec;
    Receive(codec, kSer2netOpening);
    TakeOutput(codec);
    Receive(codec, {IAC, DO, TTYPE, IAC, WILL, TTYPE, IAC, DONT, TTYPE, IAC, WONT, TTYPE});
    // Four commands bring two replies: DO and WILL ask for something and are refused, while DONT
    // and WONT describe the state that already holds.
    EXPECT_EQ(TakeOutput(codec), (Bytes{IAC, WONT, TTYPE, IAC, DONT, TTYPE}));
    Receive(codec, {IAC, WONT, BINARY});
    // Turning off an enabled option is a change, so it is confirmed. Losing one direction is
    // enough to make BinaryBothWays false.
    EXPECT_EQ(TakeOutput(codec), (Bytes{IAC, DONT, BINARY}));
    EXPECT_FALSE(codec.BinaryBothWays());
}

TEST(TelnetCodec, RequestsWaitForTheComPortOptionAndAreDroppedWhenItIsRefused) {
    TelnetCodec accepting;
    TakeOutput(accepting);
    accepting.RequestBaudRate(115200);
    // The request is held back, since the peer has not yet agreed to the option that carries it.
    EXPECT_TRUE(TakeOutput(accepting).empty());
    Receive(accepting, {IAC, DO, COMPORT});
    // Command 1 carries the rate as four bytes, highest first: 115200 is 0x0001C200, so 0, 1,
    // 0xC2, 0.
    EXPECT_EQ(TakeOutput(accepting), (Bytes{IAC, SB, COMPORT, 1, 0, 1, 0xC2, 0, IAC, SE}));
    EXPECT_TRUE(accepting.Report()[ComPortSetting::BaudRate].awaitingAnswer);

    TelnetCodec refusing;
    TakeOutput(refusing);
    refusing.RequestBaudRate(9600);
    Receive(refusing, {IAC, DONT, COMPORT});
    // A refusal discards the waiting request, and one made afterwards is neither sent nor recorded
    // as requested.
    EXPECT_TRUE(TakeOutput(refusing).empty());
    EXPECT_FALSE(refusing.ComPortAccepted());
    refusing.RequestBaudRate(9600);
    EXPECT_TRUE(TakeOutput(refusing).empty());
    EXPECT_FALSE(refusing.Report()[ComPortSetting::BaudRate].requested);
}

TEST(TelnetCodec, RequestsAreEncodedWithIacDoubledInTheirPayload) {
    TelnetCodec codec;
    Receive(codec, kSer2netOpening);
    TakeOutput(codec);
    // The rate's bytes are 0, 1, 0xFF, 0xFF. Each 0xFF equals IAC and must be sent twice, or the
    // server would read a command inside the payload.
    codec.RequestBaudRate(0x0001FFFF);
    codec.RequestDataSize(7);
    codec.RequestParity(serial::ComPortParity::Even);
    codec.RequestStopSize(serial::ComPortStopSize::OneAndHalf);
    // Flow control, DTR, RTS and break all travel under command 5 and differ only in the value: 1
    // for no flow control, 8 for DTR on, 12 for RTS off, 5 for break on.
    codec.RequestNoFlowControl();
    codec.RequestLine(ComPortSetting::Dtr, true);
    codec.RequestLine(ComPortSetting::Rts, false);
    codec.RequestLine(ComPortSetting::Break, true);
    EXPECT_EQ(TakeOutput(codec),
              (Bytes{IAC, SB, COMPORT, 1, 0,  1,   IAC, IAC, IAC, IAC, IAC, SE,  //
                     IAC, SB, COMPORT, 2, 7,  IAC, SE,                           //
                     IAC, SB, COMPORT, 3, 3,  IAC, SE,                           //
                     IAC, SB, COMPORT, 4, 3,  IAC, SE,                           //
                     IAC, SB, COMPORT, 5, 1,  IAC, SE,                           //
                     IAC, SB, COMPORT, 5, 8,  IAC, SE,                           //
                     IAC, SB, COMPORT, 5, 12, IAC, SE,                           //
                     IAC, SB, COMPORT, 5, 5,  IAC, SE}));
}

TEST(TelnetCodec, TheServersAnswersAndNotificationsAreKept) {
    TelnetCodec codec;
    Receive(codec, kSer2netOpening);
    codec.RequestBaudRate(14400);
    codec.RequestLine(ComPortSetting::Dtr, true);
    // Taken after the requests, so a higher count later can come only from the server's answers.
    const std::uint64_t before = codec.ReportChanges();
    // The server's codes are the client's plus 100, so 101 answers the baud rate command 1, here
    // with 0x3840, which is 14400. The letters a, b and c lie between the answers and must come
    // out as data.
    const Bytes data = Receive(
        codec, {'a',     IAC, SB,   COMPORT, 101, 0,   0,  0x38,    0x40, IAC,  SE,  'b', IAC, SB,
                COMPORT, 102, 7,    IAC,     SE,  IAC, SB, COMPORT, 103,  3,    IAC, SE,  IAC, SB,
                COMPORT, 104, 2,    IAC,     SE,  IAC, SB, COMPORT, 105,  1,    IAC, SE,  IAC, SB,
                COMPORT, 105, 12,   IAC,     SE,  IAC, SB, COMPORT, 107,  0xB0, IAC, SE,  IAC, SB,
                COMPORT, 106, 0x60, IAC,     SE,  IAC, SB, COMPORT, 100,  's',  '2', 'n', IAC, SE,
                'c'});
    EXPECT_EQ(data, Text("abc"));
    const serial::ComPortReport& report = codec.Report();
    EXPECT_GT(codec.ReportChanges(), before);
    EXPECT_EQ(report[ComPortSetting::BaudRate].reported, 14400u);
    EXPECT_EQ(report[ComPortSetting::BaudRate].requested, 14400u);
    EXPECT_FALSE(report[ComPortSetting::BaudRate].awaitingAnswer);
    EXPECT_EQ(report[ComPortSetting::DataSize].reported, 7u);
    EXPECT_EQ(report[ComPortSetting::Parity].reported, 3u);
    EXPECT_EQ(report[ComPortSetting::StopSize].reported, 2u);
    // Code 105 arrives twice, with 1 and then 12. The value decides which setting it belongs to,
    // so 12 reports RTS as off and leaves the flow control answer at 1.
    EXPECT_EQ(report[ComPortSetting::FlowControl].reported, 1u);
    EXPECT_EQ(report[ComPortSetting::Rts].reported, 0u);
    // Asked and never answered: ser2net on a pseudo-terminal says nothing about DTR.
    EXPECT_TRUE(report[ComPortSetting::Dtr].awaitingAnswer);
    EXPECT_FALSE(report[ComPortSetting::Dtr].reported);
    EXPECT_EQ(report.modemState, 0xB0);
    EXPECT_EQ(report.lineState, 0x60);
    EXPECT_EQ(report.signature, "s2n");
}

TEST(TelnetCodec, TheServerSuspendsDataUntilItResumes) {
    // Codes 108 and 109 are the server's suspend and resume; neither carries a value.
    const Bytes suspend = {IAC, SB, COMPORT, 108, IAC, SE};
    const Bytes resume = {IAC, SB, COMPORT, 109, IAC, SE};
    const struct {
        const char* what;
        Bytes wire;
        bool suspended;
    } cases[] = {
        {"suspend", suspend, true},
        {"suspend twice", Join({suspend, suspend}), true},
        {"suspend then resume", Join({suspend, Text("x"), resume}), false},
        {"resume then suspend", Join({resume, suspend}), true},
        {"a resume alone", resume, false},
        // The client's own code (8) is not the server's.
        {"the client's code", {IAC, SB, COMPORT, 8, IAC, SE}, false},
    };
    for (const auto& c : cases) {
        // Each run gets a new codec, so no suspension carries over, and the bytewise run splits
        // each sequence across calls.
        for (bool byteByByte : {false, true}) {
            TelnetCodec codec;
            Receive(codec, kSer2netOpening);
            TakeOutput(codec);
            EXPECT_FALSE(codec.DataSuspended());
            Receive(codec, c.wire, byteByByte);
            EXPECT_EQ(codec.DataSuspended(), c.suspended) << c.what;
            EXPECT_EQ(TakeOutput(codec), Bytes{}) << c.what;  // nothing to answer
        }
    }
}

TEST(TelnetCodec, DoubledIacIsOneDataByteAndDataIsDoubledForTheWire) {
    TelnetCodec codec;
    Receive(codec, kSer2netOpening);
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    Bytes wire;
    TelnetCodec::EncodeData(all, wire);
    // Of the 256 values only 255 is doubled, which makes 257 bytes with the pair at the end.
    ASSERT_EQ(wire.size(), 257u);
    EXPECT_EQ(wire[255], IAC);
    EXPECT_EQ(wire[256], IAC);
    EXPECT_EQ(Receive(codec, wire), all);
    // The worst case for size: each byte doubles. Fed singly, the codec has to remember the first
    // IAC of a pair until the next call.
    Bytes run(1000, 0xFF);
    Bytes runWire;
    TelnetCodec::EncodeData(run, runWire);
    EXPECT_EQ(runWire.size(), 2000u);
    EXPECT_EQ(Receive(codec, runWire, true), run);
}

// Broken telnet from a peer: the codec stays bounded and what is plainly data stays data.
TEST(TelnetCodec, BrokenTelnetLeavesTheDataAroundIt) {
    // Where IAC SE is missing, the expected data follows from the answer's fixed length: code 107
    // takes one value byte, so the text after 0x10 is data, and code 101 takes four, with IAC IAC
    // counting as one. For the limit, the option byte and kMaxSubnegotiation - 1 fillers use it up
    // exactly. In the flood, 10001 IACs form 5000 pairs, and the last one takes the z as its
    // command.
    const struct {
        const char* what;
        Bytes wire;
        Bytes data;
    } cases[] = {
        {"commands that take no option", Join({Text("ab"), {IAC, NOP, IAC, GA, IAC, 7}, Text("c")}),
         Text("abc")},
        {"a stray IAC SE", Join({Text("a"), {IAC, SE}, Text("b")}), Text("ab")},
        {"a com port answer without IAC SE",
         Join({Text("a"), {IAC, SB, COMPORT, 107, 0x10}, Text("bc")}), Text("abc")},
        {"a baud rate answer without IAC SE",
         Join({Text("a"), {IAC, SB, COMPORT, 101, 0, 0, IAC, IAC, 0x40}, Text("b")}), Text("ab")},
        {"a command inside a subnegotiation ends it",
         Join({Text("a"), {IAC, SB, TTYPE, 0, 'x', IAC, NOP}, Text("b")}), Text("ab")},
        {"a negotiation inside a subnegotiation is taken",
         Join({{IAC, SB, COMPORT, 100, 'x', IAC, WILL, TTYPE}, Text("b")}), Text("b")},
        {"a subnegotiation that never ends gives up after its limit",
         Join({Text("a"),
               {IAC, SB, TTYPE},
               Bytes(TelnetCodec::kMaxSubnegotiation - 1, 'x'),
               Text("bc")}),
         Text("abc")},
        {"a doubled IAC after the limit is data",
         Join({{IAC, SB, TTYPE},
               Bytes(TelnetCodec::kMaxSubnegotiation - 1, 'x'),
               {IAC, IAC},
               Text("b")}),
         Bytes{IAC, 'b'}},
        {"an odd flood of IAC", Join({Bytes(10001, IAC), Text("z")}), Bytes(5000, IAC)},
        {"negotiations for every option",
         [] {
             // All 256 options with four verbs make 1024 commands, 3072 bytes, between the two
             // letters.
             Bytes wire = Text("a");
             for (int option = 0; option < 256; ++option) {
                 for (std::uint8_t verb : {WILL, DO, WONT, DONT}) {
                     wire.insert(wire.end(), {IAC, verb, static_cast<std::uint8_t>(option)});
                 }
             }
             wire.push_back('b');
             return wire;
         }(),
         Text("ab")},
        {"an empty subnegotiation", Join({Text("a"), {IAC, SB, IAC, SE}, Text("b")}), Text("ab")},
        {"a com port answer of the wrong length",
         Join({{IAC, SB, COMPORT, 101, 1, IAC, SE}, Text("b")}), Text("b")},
    };
    for (const auto& c : cases) {
        for (bool byteByByte : {false, true}) {
            TelnetCodec codec;
            // The replies are left in the queue on purpose, so the size check below covers the
            // opening and the whole case.
            Receive(codec, kSer2netOpening);
            // Both ways of delivery must give the same data, so a result cannot depend on where a
            // read happens to split the stream.
            EXPECT_EQ(Receive(codec, c.wire, byteByByte), c.data)
                << c.what << (byteByByte ? ", byte by byte" : "");
            // After it, the stream reads as telnet again.
            EXPECT_EQ(Receive(codec, Join({Text("q"), {IAC, IAC}, Text("r")})),
                      (Bytes{'q', IAC, 'r'}))
                << c.what;
            EXPECT_LE(codec.Output().size(), TelnetCodec::kMaxOutput) << c.what;
        }
    }
}

TEST(TelnetCodec, AnswersToAPeerThatNeverReadsStayBounded) {
    TelnetCodec codec;
    Bytes flood;
    // Each round asks for an unwanted option and withdraws it. With a three-byte refusal per
    // round, an unlimited queue could grow to 300000 bytes.
    for (int i = 0; i < 100000; ++i) flood.insert(flood.end(), {IAC, DO, TTYPE, IAC, DONT, TTYPE});
    Receive(codec, flood);
    EXPECT_LE(codec.Output().size(), TelnetCodec::kMaxOutput);
}

}  // namespace
