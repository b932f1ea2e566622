#pragma once
// The client side of a Telnet session (RFC 854, 855) with the options a
// serial port server speaks: BINARY both ways (RFC 856), SUPPRESS-GO-AHEAD
// both ways, and COM-PORT-OPTION (RFC 2217), through which the client sets the
// line (speed, data size, parity, stop size, flow control, break, DTR, RTS)
// and the server answers with the values it runs with and notifies line- and
// modem-state changes.
//
// The codec does no I/O: receive() takes what the server sent and yields the
// data bytes; encode() turns data into what goes on the wire; what the
// protocol itself has to send (negotiation answers, commands) collects in a
// queue that takeOutgoing() empties. Everything the server may send is taken
// without fail: unknown commands and options are ignored or refused,
// malformed sequences are dropped, and no input makes the codec answer the
// same request twice in a row, so two peers can't talk each other into a loop.
#include "common/monitor_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

namespace telnet {
inline constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr std::uint8_t optBinary = 0, optEcho = 1, optSga = 3, optComPort = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers with
// the same code plus 100.
enum ComCommand : std::uint8_t {
    cpSignature = 0,
    cpSetBaudRate = 1,
    cpSetDataSize = 2,
    cpSetParity = 3,
    cpSetStopSize = 4,
    cpSetControl = 5,
    cpNotifyLineState = 6,
    cpNotifyModemState = 7,
    cpFlowControlSuspend = 8,
    cpFlowControlResume = 9,
    cpSetLineStateMask = 10,
    cpSetModemStateMask = 11,
    cpPurgeData = 12,
};
inline constexpr std::uint8_t cpServerOffset = 100;

// SET-CONTROL values.
enum ControlValue : std::uint8_t {
    ctlRequestFlow = 0,
    ctlFlowNone = 1,
    ctlFlowXonXoff = 2,
    ctlFlowHardware = 3,
    ctlRequestBreak = 4,
    ctlBreakOn = 5,
    ctlBreakOff = 6,
    ctlRequestDtr = 7,
    ctlDtrOn = 8,
    ctlDtrOff = 9,
    ctlRequestRts = 10,
    ctlRtsOn = 11,
    ctlRtsOff = 12,
};
} // namespace telnet

class TelnetCodec {
public:
    // Where COM-PORT-OPTION stands: offered and not answered yet, taken by
    // the server, or refused (the session is then plain Telnet).
    enum class ComPort { Pending, Accepted, Refused };

    // What the server said it runs with; a field stays empty until it has
    // answered for it (since it was last set), and an answer the protocol has
    // no meaning for leaves it as it was. The answers come in the order of
    // the requests: while more requests for a field are out than answers
    // have come, an answer is to an older request and is passed over, so
    // that a late answer never stands for the settings asked for last.
    // Values are those of the protocol.
    struct ServerState {
        std::optional<std::uint32_t> baudRate;
        std::optional<std::uint8_t> dataSize; // 5-8
        std::optional<std::uint8_t> parity;   // 1 none, 2 odd, 3 even, 4 mark, 5 space
        std::optional<std::uint8_t> stopSize; // 1 one, 2 two, 3 one and a half
        std::optional<std::uint8_t> flowControl; // ctlFlowNone, ctlFlowXonXoff, ctlFlowHardware
        std::optional<bool> breakOn;
        std::optional<bool> dtrOn;
        std::optional<bool> rtsOn;
        std::optional<std::uint8_t> lineState;  // last NOTIFY-LINESTATE
        std::optional<std::uint8_t> modemState; // last NOTIFY-MODEMSTATE
        // How many of each notification have come: one may repeat the value
        // before it and still be news (a delta bit, a break seen again).
        std::uint64_t lineStateNotices = 0;
        std::uint64_t modemStateNotices = 0;
        bool suspended = false; // FLOWCONTROL-SUSPEND seen, RESUME not yet
        std::string signature;
    };

    TelnetCodec();

    // Queues the client's opening offers: WILL and DO BINARY, WILL and DO
    // SUPPRESS-GO-AHEAD, WILL COM-PORT-OPTION. Call once, first.
    void start();

    // Takes `size` bytes from the server and appends the data bytes among
    // them to `data`, in order: a doubled 255 is one data byte 255, commands
    // and subnegotiations are taken out, and while the server does not send
    // in binary the NUL that follows a CR is dropped (RFC 854). Answers go to
    // the outgoing queue.
    void receive(const char* bytes, std::size_t size, std::string& data);

    // Appends `size` data bytes to `wire` as they go to the server: 255
    // doubled, and while we don't send in binary, a CR followed by NUL.
    void encode(const char* bytes, std::size_t size, std::string& wire) const;

    // Protocol bytes waiting to be sent, emptied by the call. They go to the
    // server before any data encoded after them.
    std::string takeOutgoing();
    bool hasOutgoing() const { return !out.empty(); }

    ComPort comPort() const;
    bool sendsBinary() const { return us[telnet::optBinary] == Yes; }
    bool receivesBinary() const { return him[telnet::optBinary] == Yes; }
    const ServerState& server() const { return srv; }
    // Goes up by one with every answer or notification from the server, so a
    // caller can tell that something changed.
    std::uint64_t serverGeneration() const { return generation; }

    // COM-PORT-OPTION commands; each is queued only while the option is
    // accepted and returns whether it was.
    // Asks for the current speed, data size, parity, stop size and flow control.
    bool requestLineSettings();
    // Sets speed, data size, parity, stop size and outbound flow control.
    // Their fields in server() are empty again until the answers come.
    bool sendLineSettings(const PortSettings& s);
    // One SET-CONTROL command (break, DTR, RTS, their requests).
    bool sendControl(std::uint8_t value);

    // Protocol values of the line settings, and back. fromServer() fills
    // only what the server has answered; the rest comes from `fallback`.
    static std::uint8_t parityCode(Parity p);
    static std::uint8_t stopSizeCode(StopBits s);
    static std::uint8_t flowCode(FlowControl f);
    PortSettings fromServer(const PortSettings& fallback) const;

private:
    // The option states of RFC 1143, without its queue: this client asks
    // only to enable options, never to disable them.
    enum OptState : std::uint8_t { No, Yes, WantYes };
    enum class Parse : std::uint8_t { Data, Iac, Verb, SbOption, SbData, SbIac };

    void negotiate(std::uint8_t verb, std::uint8_t option);
    void subnegotiation();
    void comPortAnswer(std::uint8_t command, const std::string& value);
    void queueCommand(std::uint8_t verb, std::uint8_t option);
    void queueSub(std::uint8_t command, const std::string& value);
    static bool weWill(std::uint8_t option);
    // The line settings' fields, for counting their requests and answers.
    enum LineField : std::uint8_t { fBaud, fDataSize, fParity, fStopSize, fFlow, cLineFields };
    // An answer for `f` has come; true when it is the one to the last request
    // (or to none).
    bool settles(LineField f);
    static bool heMay(std::uint8_t option);

    OptState us[256];  // options we perform (our WILL)
    OptState him[256]; // options the server performs (our DO)
    Parse state = Parse::Data;
    std::uint8_t verb = 0;
    std::uint8_t sbOption = 0;
    std::string sbData;
    bool sbTooLong = false;
    bool lastWasCr = false;
    bool comPortAsked = false;
    std::string out;
    ServerState srv;
    std::uint64_t generation = 0;
    std::uint32_t awaited[cLineFields] = {}; // requests not answered yet
};

} // namespace tarvel
