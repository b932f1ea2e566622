// The Telnet client codec: negotiation answers, data through IAC escaping both
// ways, COM-PORT-OPTION commands and the server's answers, and input cut at
// any point.
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvel;
using namespace tarvel::telnet;

namespace {

// Takes ints so that named codes, characters and values above 127 can share one list. Appending
// byte by byte keeps a 0 inside the result, where a string built from a C literal would end at it.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (const int c : b)
        s += char(c);
    return s;
}

// Tests compare through this text so that a failure shows control bytes legibly: 255 then 0
// becomes "ff 00".
std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (const char c : s) {
        if (!h.empty())
            h += ' ';
        // The cast comes before the shift because char may be signed: 255 held as -1 would stay -1
        // after the shift and index outside the table.
        h += digits[std::uint8_t(c) >> 4];
        h += digits[std::uint8_t(c) & 15];
    }
    return h;
}

// What ser2net sends first on a telnet(rfc2217) accepter.
const std::string cSer2netHello = bytes({IAC, WILL, optSga, IAC, DO, optSga, IAC, WILL, optEcho, IAC, DONT, optEcho,
                                         IAC, DO, optBinary, IAC, WILL, optBinary, IAC, DO, optComPort});

// A codec after start() whose opening offers have been taken.
TelnetCodec started()
{
    TelnetCodec c;
    c.start();
    // Empties the queue, so a later takeOutgoing() in a test shows only what the codec said in
    // answer to its input.
    c.takeOutgoing();
    return c;
}

// A codec in binary both ways with COM-PORT-OPTION accepted.
TelnetCodec agreed()
{
    TelnetCodec c = started();
    std::string data;
    c.receive(cSer2netHello.data(), cSer2netHello.size(), data);
    // The hello draws one answer, the refusal of echo. It is dropped here so that tests start with
    // nothing queued.
    c.takeOutgoing();
    return c;
}

// Returns only the data bytes of this call. A sequence left unfinished stays in the codec, so the
// next feed() goes on from there.
std::string feed(TelnetCodec& c, const std::string& in)
{
    std::string data;
    c.receive(in.data(), in.size(), data);
    return data;
}

// The body is not escaped: a 255 in a value must be written twice by the caller. Client commands
// and server answers are both built with it, an answer carrying the client's code plus 100.
std::string sub(std::initializer_list<int> body)
{
    std::string s = bytes({IAC, SB, optComPort});
    s += bytes(body);
    s += bytes({IAC, SE});
    return s;
}

TEST(TelnetCodec, StartOffersBinarySgaAndComPort)
{
    TelnetCodec c;
    c.start();
    // The order is part of the check. COM-PORT-OPTION is only offered with WILL, never asked for
    // with DO, so the server's consent to it is a DO.
    EXPECT_EQ(hex(c.takeOutgoing()), hex(bytes({IAC, WILL, optBinary, IAC, WILL, optSga, IAC, WILL, optComPort, IAC,
                                                 DO, optBinary, IAC, DO, optSga})));
    EXPECT_FALSE(c.hasOutgoing());
    EXPECT_EQ(c.comPort(), TelnetCodec::ComPort::Pending);
    EXPECT_FALSE(c.sendsBinary());
    EXPECT_FALSE(c.receivesBinary());
}

// Each case starts from a new codec with its offers still open. A DO or WILL for something already
// offered is therefore an agreement and needs no reply, while one for anything else is a request
// that has to be answered.
TEST(TelnetCodec, NegotiationAnswers)
{
    struct Case {
        const char* name;
        std::string server;
        std::string reply;
        TelnetCodec::ComPort comPort;
        bool sendsBinary;
        bool receivesBinary;
    };
    // In the case where the server turns binary on again, DONT first refuses the open offer
    // without a reply. The DO after it is then a new request, answered with WILL, and only the
    // sending direction becomes binary. A WILL for COM-PORT-OPTION is refused and leaves the state
    // Pending, since only DO or DONT settles the client's own offer.
    const Case cases[] = {
        // Our offers acknowledged: nothing more to say, except that we won't
        // have the server echo.
        {"ser2net's opening", cSer2netHello, bytes({IAC, DONT, optEcho}), TelnetCodec::ComPort::Accepted, true, true},
        {"COM-PORT refused", bytes({IAC, DONT, optComPort, IAC, DO, optBinary, IAC, WILL, optBinary}), "",
         TelnetCodec::ComPort::Refused, true, true},
        {"binary refused both ways", bytes({IAC, DONT, optBinary, IAC, WONT, optBinary, IAC, DO, optComPort}), "",
         TelnetCodec::ComPort::Accepted, false, false},
        {"unknown options refused", bytes({IAC, DO, 24, IAC, WILL, 31, IAC, WILL, optComPort}),
         bytes({IAC, WONT, 24, IAC, DONT, 31, IAC, DONT, optComPort}), TelnetCodec::ComPort::Pending, false, false},
        {"a refusal of what is off gets no answer", bytes({IAC, DONT, 24, IAC, WONT, 31, IAC, WONT, optEcho}), "",
         TelnetCodec::ComPort::Pending, false, false},
        {"repeated agreement gets no answer",
         bytes({IAC, DO, optBinary, IAC, DO, optBinary, IAC, WILL, optBinary, IAC, WILL, optBinary}), "",
         TelnetCodec::ComPort::Pending, true, true},
        {"options turned off after agreement are acknowledged",
         bytes({IAC, DO, optBinary, IAC, WILL, optBinary, IAC, DONT, optBinary, IAC, WONT, optBinary}),
         bytes({IAC, WONT, optBinary, IAC, DONT, optBinary}), TelnetCodec::ComPort::Pending, false, false},
        {"turned on again by the server", bytes({IAC, DONT, optBinary, IAC, DO, optBinary}), bytes({IAC, WILL, optBinary}),
         TelnetCodec::ComPort::Pending, true, false},
        {"COM-PORT withdrawn after agreement", bytes({IAC, DO, optComPort, IAC, DONT, optComPort}),
         bytes({IAC, WONT, optComPort}), TelnetCodec::ComPort::Refused, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TelnetCodec c = started();
        // Negotiation must never leak into the data stream, whatever the answer is.
        EXPECT_EQ(feed(c, k.server), "");
        EXPECT_EQ(hex(c.takeOutgoing()), hex(k.reply));
        EXPECT_EQ(c.comPort(), k.comPort);
        EXPECT_EQ(c.sendsBinary(), k.sendsBinary);
        EXPECT_EQ(c.receivesBinary(), k.receivesBinary);
    }
}

TEST(TelnetCodec, ANegotiationLoopCannotStart)
{
    // Two codecs talking to each other settle: the exchange ends by itself.
    TelnetCodec a, b;
    a.start();
    b.start();
    std::string sink;
    int rounds = 0;
    // The limit turns an endless exchange into a failed check instead of a hung test.
    while ((a.hasOutgoing() || b.hasOutgoing()) && rounds < 10) {
        // Both queues are taken before either side receives, so the messages cross on the way. By
        // the answers expected above, round one carries the offers, round two the two DONTs for
        // COM-PORT-OPTION, and then both are silent.
        const std::string fromA = a.takeOutgoing();
        const std::string fromB = b.takeOutgoing();
        b.receive(fromA.data(), fromA.size(), sink);
        a.receive(fromB.data(), fromB.size(), sink);
        ++rounds;
    }
    EXPECT_LT(rounds, 10);
    EXPECT_TRUE(a.sendsBinary() && a.receivesBinary());
    EXPECT_EQ(sink, "");
}

TEST(TelnetCodec, DataComesOutWithCommandsTakenAway)
{
    struct Case {
        const char* name;
        std::string in;
        std::string data;
    };
    // Pairs are matched from the left: in the subnegotiation with 255 inside, five IACs before SE
    // are two escaped data bytes and then the IAC that ends it. In the one cut short, the WILL is
    // still read as a negotiation, so 99 is its option and only 'q' is data.
    const Case cases[] = {
        {"plain", "hello", "hello"},
        {"doubled 255 is one data byte", bytes({'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}), bytes({'a', IAC, 'b', IAC, IAC})},
        {"commands between data", bytes({'a', IAC, 241 /*NOP*/, 'b', IAC, 249 /*GA*/, IAC, 242 /*DM*/, 'c'}), "abc"},
        {"negotiation between data", bytes({'x', IAC, WILL, 99, 'y'}), "xy"},
        {"subnegotiation between data", bytes({'1', IAC, SB, optComPort, 107, 0x30, IAC, SE, '2'}), "12"},
        {"255 inside a subnegotiation", bytes({IAC, SB, optComPort, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE, 'z'}), "z"},
        {"subnegotiation cut short by a command", bytes({IAC, SB, optComPort, 101, 0, IAC, WILL, 99, 'q'}), "q"},
        {"stray SE", bytes({IAC, SE, 'k'}), "k"},
        {"NUL and CR as data in binary", bytes({'\r', 0, '\r', '\n', 0}), bytes({'\r', 0, '\r', '\n', 0})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Binary has to be agreed here, or the NUL after a CR in the last case would be dropped.
        TelnetCodec whole = agreed();
        EXPECT_EQ(hex(feed(whole, k.in)), hex(k.data));
        // The same bytes one at a time.
        TelnetCodec split = agreed();
        // receive() appends to its output, so the pieces gather here across the calls.
        std::string data;
        for (const char ch : k.in)
            split.receive(&ch, 1, data);
        EXPECT_EQ(hex(data), hex(k.data));
    }
}

TEST(TelnetCodec, WithoutBinaryACrNulIsABareCr)
{
    TelnetCodec c = started(); // the server has not agreed to send binary
    // Only a NUL right after a CR is dropped; the one after LF stays. The last CR is handed out at
    // once, without waiting for its partner, and the codec remembers it for the next read.
    EXPECT_EQ(hex(feed(c, bytes({'a', '\r', 0, 'b', '\r', '\n', 0, '\r'}))), hex(bytes({'a', '\r', 'b', '\r', '\n', 0, '\r'})));
    // The NUL of a pair cut between two reads.
    EXPECT_EQ(hex(feed(c, bytes({0, 'c'}))), hex("c"));
    std::string wire;
    // Sending is not binary either, so each CR goes out as CR NUL, including the one that ends the
    // buffer.
    c.encode("x\ry\r", 4, wire);
    EXPECT_EQ(hex(wire), hex(bytes({'x', '\r', 0, 'y', '\r', 0})));
}

TEST(TelnetCodec, All256ByteValuesPassBothWays)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    all += all; // 255 next to 0 and next to itself
    all += bytes({IAC, IAC, IAC, '\r', 0});

    TelnetCodec c = agreed();
    std::string wire;
    c.encode(all.data(), all.size(), wire);
    std::size_t iacs = 0;
    for (const char ch : all)
        iacs += std::uint8_t(ch) == IAC;
    // In binary only 255 grows. The 517 bytes hold five of them, two from the doubled table and
    // three from the tail, which makes 522 on the wire; the CR gets no NUL.
    EXPECT_EQ(wire.size(), all.size() + iacs);

    // What we send is what a server receives: the same codec rules.
    for (std::size_t cut = 0; cut <= wire.size(); cut += 7) {
        // A new peer for each cut, so no state left by one split can hide a failure in the next.
        TelnetCodec peer = agreed();
        std::string data;
        peer.receive(wire.data(), cut, data);
        peer.receive(wire.data() + cut, wire.size() - cut, data);
        ASSERT_EQ(hex(data), hex(all)) << "cut at " << cut;
    }
}

TEST(TelnetCodec, LineSettingsGoOutAsComPortCommands)
{
    TelnetCodec c = agreed();
    // The speed travels as four bytes, highest first: 115200 is 0x0001C200. The other settings
    // take one byte each, and the five commands are expected in this fixed order.
    ASSERT_TRUE(c.sendLineSettings({115200, 7, Parity::Even, StopBits::Two, FlowControl::RtsCts}));
    EXPECT_EQ(hex(c.takeOutgoing()),
              hex(sub({cpSetBaudRate, 0x00, 0x01, 0xC2, 0x00}) + sub({cpSetDataSize, 7}) + sub({cpSetParity, 3})
                  + sub({cpSetStopSize, 2}) + sub({cpSetControl, ctlFlowHardware})));

    // A 255 inside a value is doubled.
    ASSERT_TRUE(c.sendLineSettings({0x0001FFFF, 5, Parity::Space, StopBits::OneAndHalf, FlowControl::XonXoff}));
    // 0x0001FFFF has two bytes of 255, so its four-byte value takes six on the wire.
    EXPECT_EQ(hex(c.takeOutgoing()),
              hex(sub({cpSetBaudRate, 0x00, 0x01, IAC, IAC, IAC, IAC}) + sub({cpSetDataSize, 5}) + sub({cpSetParity, 5})
                  + sub({cpSetStopSize, 3}) + sub({cpSetControl, ctlFlowXonXoff})));

    ASSERT_TRUE(c.requestLineSettings());
    // A request reuses the set commands with the value 0. Flow control is the exception and has a
    // request code of its own.
    EXPECT_EQ(hex(c.takeOutgoing()), hex(sub({cpSetBaudRate, 0, 0, 0, 0}) + sub({cpSetDataSize, 0}) + sub({cpSetParity, 0})
                                         + sub({cpSetStopSize, 0}) + sub({cpSetControl, ctlRequestFlow})));

    ASSERT_TRUE(c.sendControl(ctlDtrOff));
    EXPECT_EQ(hex(c.takeOutgoing()), hex(sub({cpSetControl, ctlDtrOff})));
}

TEST(TelnetCodec, ComPortCommandsWaitForTheServersConsent)
{
    TelnetCodec pending = started();
    TelnetCodec refused = started();
    feed(refused, bytes({IAC, DONT, optComPort}));
    // Pointers, because a list of the codecs themselves would hold copies.
    for (TelnetCodec* c : {&pending, &refused}) {
        EXPECT_FALSE(c->sendLineSettings(cDefaultPortSettings));
        EXPECT_FALSE(c->requestLineSettings());
        EXPECT_FALSE(c->sendControl(ctlBreakOn));
        // A refused call must leave nothing queued that could go out once the server agrees.
        EXPECT_FALSE(c->hasOutgoing());
    }
}

TEST(TelnetCodec, TheServersAnswersAreKept)
{
    TelnetCodec c = agreed();
    // Every field differs from the answers sent below, so a value wrongly taken from the fallback
    // shows up.
    const PortSettings fallback{300, 6, Parity::Odd, StopBits::One, FlowControl::XonXoff};
    // Nothing answered yet: all from the fallback.
    EXPECT_EQ(c.fromServer(fallback), fallback);

    const std::uint64_t g0 = c.serverGeneration();
    // 0x9600 is 38400. Flow control, DTR, RTS and break all answer under the same code, so the
    // value alone tells which state changes, and the later ones must not disturb the flow control.
    const std::string answers = sub({100 + cpSetBaudRate, 0x00, 0x00, 0x96, 0x00})
        + sub({100 + cpSetDataSize, 8}) + sub({100 + cpSetParity, 4}) + sub({100 + cpSetStopSize, 3})
        + sub({100 + cpSetControl, ctlFlowHardware}) + sub({100 + cpSetControl, ctlDtrOn})
        + sub({100 + cpSetControl, ctlRtsOff}) + sub({100 + cpSetControl, ctlBreakOn})
        + sub({100 + cpNotifyLineState, 0x60}) + sub({100 + cpNotifyModemState, 0xB0})
        + sub({100 + cpFlowControlSuspend});
    EXPECT_EQ(feed(c, answers), "");
    // One step for each of the eleven answers, counted from g0 so that the starting value doesn't
    // matter.
    EXPECT_EQ(c.serverGeneration(), g0 + 11);
    EXPECT_EQ(c.fromServer(fallback), (PortSettings{38400, 8, Parity::Mark, StopBits::OneAndHalf, FlowControl::RtsCts}));
    const TelnetCodec::ServerState& s = c.server();
    EXPECT_EQ(s.dtrOn, true);
    EXPECT_EQ(s.rtsOn, false);
    EXPECT_EQ(s.breakOn, true);
    EXPECT_EQ(s.lineState, 0x60);
    EXPECT_EQ(s.modemState, 0xB0);
    EXPECT_TRUE(s.suspended);
    feed(c, sub({100 + cpFlowControlResume}));
    EXPECT_FALSE(c.server().suspended);

    // Values the protocol doesn't have, and answers of the wrong length,
    // change nothing that readSettings would show.
    feed(c, sub({100 + cpSetDataSize, 9}) + sub({100 + cpSetParity, 0}) + sub({100 + cpSetStopSize, 7})
                + sub({100 + cpSetBaudRate, 0, 0, 0, 0}) + sub({100 + cpSetBaudRate, 1, 2})
                + sub({100 + cpSetControl, 99}) + sub({100 + cpNotifyModemState}) + sub({cpSetBaudRate, 0, 0, 0, 1}));
    // The last command above lacks the added 100, so it is a client's command and not an answer;
    // taken as one, it would set the speed to 1.
    EXPECT_EQ(c.fromServer(fallback), (PortSettings{38400, 8, Parity::Mark, StopBits::OneAndHalf, FlowControl::RtsCts}));
}

TEST(TelnetCodec, AnAnswerToAnOlderRequestDoesNotStandForTheLastOne)
{
    TelnetCodec c = agreed();
    const PortSettings first{9600, 8, Parity::None, StopBits::One, FlowControl::None};
    const PortSettings last{38400, 7, Parity::Odd, StopBits::Two, FlowControl::RtsCts};
    // The speed is passed apart from the settings so that the server can report one that was not
    // asked for. Its top byte is fixed at 0, and values here must contain no 255, since sub() does
    // not escape.
    const auto answersTo = [](std::uint32_t baud, const PortSettings& s) {
        return sub({100 + cpSetBaudRate, 0, std::uint8_t(baud >> 16), std::uint8_t(baud >> 8), std::uint8_t(baud)})
            + sub({100 + cpSetDataSize, s.dataBits}) + sub({100 + cpSetParity, TelnetCodec::parityCode(s.parity)})
            + sub({100 + cpSetStopSize, TelnetCodec::stopSizeCode(s.stopBits)})
            + sub({100 + cpSetControl, TelnetCodec::flowCode(s.flowControl)});
    };
    ASSERT_TRUE(c.requestLineSettings());
    feed(c, answersTo(first.baudRate, first));
    // Every request has been answered, so the server's values win over the argument.
    EXPECT_EQ(c.fromServer(last), first);

    // Set twice before the first answers come: until the answers to the
    // second have come, it shows what was asked for.
    ASSERT_TRUE(c.sendLineSettings(first));
    ASSERT_TRUE(c.sendLineSettings(last));
    // The earlier answers still say 9600, but with requests open the argument is shown instead.
    EXPECT_EQ(c.fromServer(last), last);
    feed(c, answersTo(first.baudRate, first));
    EXPECT_EQ(c.fromServer(last), last) << "an answer to the first taken for the second";
    // The server rounds the speed of the second.
    feed(c, answersTo(38461, last));
    // 38461 instead of 38400 proves that the server's figure is used once the second set of
    // answers is in, and not the one asked for.
    EXPECT_EQ(c.fromServer(last), (PortSettings{38461, 7, Parity::Odd, StopBits::Two, FlowControl::RtsCts}));
    // With nothing asked, what the server says is taken as it comes.
    feed(c, sub({100 + cpSetBaudRate, 0, 0, 0x4B, 0x00}));
    // 0x4B00 is 19200.
    EXPECT_EQ(c.fromServer(last).baudRate, 19200u);
}

TEST(TelnetCodec, ASignatureRequestIsAnswered)
{
    TelnetCodec c = agreed();
    // An empty signature is the request; one with text is the server's own name.
    feed(c, sub({100 + cpSignature}));
    EXPECT_EQ(hex(c.takeOutgoing()), hex(sub({cpSignature, 'T', 'a', 'r', 'v', 'e', 'l'})));
    feed(c, sub({100 + cpSignature, 's', '2', 'n'}));
    EXPECT_EQ(c.server().signature, "s2n");
    // A name received must not be answered, or two ends could go on naming themselves to each
    // other.
    EXPECT_FALSE(c.hasOutgoing());
}

TEST(TelnetCodec, AnEndlessSubnegotiationIsDroppedAndDataGoesOn)
{
    TelnetCodec c = agreed();
    // The filler byte 7 is itself a valid data size. A codec that kept the start of the oversized
    // command and used it would set dataSize, which the last check rules out.
    std::string in = bytes({IAC, SB, optComPort, 100 + cpSetDataSize});
    in += std::string(100000, '\x07');
    in += bytes({IAC, SE});
    in += "after";
    // The end of the command must still be recognised after its content is given up, or "after"
    // would be swallowed too.
    EXPECT_EQ(feed(c, in), "after");
    EXPECT_FALSE(c.server().dataSize.has_value());
}

} // namespace
