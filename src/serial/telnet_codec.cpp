/*
 * Keeps the client's half of a Telnet session without doing any I/O. receive() walks the bytes
 * through the parse states: verbs go to negotiate(), finished subnegotiations through
 * subnegotiation() to comPortAnswer(), which records values in srv. Replies and requests alike are
 * appended to out, so they leave in the order they were made. The us and him tables decide whether
 * each direction is binary, and the serial commands return false until us shows that the server
 * has agreed to them.
 */
#include "telnet_codec.h"

#include <algorithm>
#include <cstring>

namespace tarvel {

using namespace telnet;

namespace {
// Longest subnegotiation kept; the longest the server has reason to send is a
// signature text. Longer ones are read to their end and dropped.
constexpr std::size_t cMaxSubnegotiation = 256;
constexpr std::size_t cMaxSignature = 64;
const char cOurSignature[] = "Tarvel";
} // namespace

// The tables have no initializers in the class, so they must be filled before negotiate() or
// comPort() reads them.
TelnetCodec::TelnetCodec()
{
    std::fill(std::begin(us), std::end(us), No);
    std::fill(std::begin(him), std::end(him), No);
}

bool TelnetCodec::weWill(std::uint8_t option)
{
    return option == optBinary || option == optSga || option == optComPort;
}

// COM-PORT-OPTION is left out because only the client's side of it is used: a server's own WILL
// for it gets DONT.
bool TelnetCodec::heMay(std::uint8_t option)
{
    return option == optBinary || option == optSga;
}

void TelnetCodec::queueCommand(std::uint8_t v, std::uint8_t option)
{
    out += char(IAC);
    out += char(v);
    out += char(option);
}

void TelnetCodec::queueSub(std::uint8_t command, const std::string& value)
{
    out += char(IAC);
    out += char(SB);
    out += char(optComPort);
    out += char(command);
    // A 255 in the value must be doubled, or the server would take it for the start of a command:
    // speed 65280 is the bytes 0 0 255 0 and goes out as 0 0 255 255 0.
    for (const char c : value) {
        out += c;
        if (std::uint8_t(c) == IAC)
            out += c;
    }
    out += char(IAC);
    out += char(SE);
}

void TelnetCodec::start()
{
    // With WantYes stored, the server's DO or WILL is taken as agreement and gets no reply. Left
    // at No, the state would make the same answer look like a new request, and negotiate() would
    // answer it.
    for (const std::uint8_t o : {optBinary, optSga, optComPort}) {
        us[o] = WantYes;
        queueCommand(WILL, o);
    }
    for (const std::uint8_t o : {optBinary, optSga}) {
        him[o] = WantYes;
        queueCommand(DO, o);
    }
    comPortAsked = true;
}

std::string TelnetCodec::takeOutgoing()
{
    std::string o;
    o.swap(out);
    return o;
}

TelnetCodec::ComPort TelnetCodec::comPort() const
{
    switch (us[optComPort]) {
    case Yes: return ComPort::Accepted;
    case WantYes: return ComPort::Pending;
    case No: break;
    }
    // No alone is ambiguous: before start() it means not offered yet, afterwards turned down, or
    // accepted and later withdrawn with DONT.
    return comPortAsked ? ComPort::Refused : ComPort::Pending;
}

void TelnetCodec::negotiate(std::uint8_t v, std::uint8_t option)
{
    // Each request gets at most one answer, and an answer that agrees with
    // the state we are in gets none: that is what keeps negotiation finite.
    const bool theirs = v == WILL || v == WONT;
    // WILL and WONT speak of the server's side, DO and DONT of ours. The option is one byte and
    // each table has 256 entries, so no value can index outside them.
    OptState& s = theirs ? him[option] : us[option];
    const bool enable = v == WILL || v == DO;
    const bool agree = theirs ? heMay(option) : weWill(option);
    const std::uint8_t yes = theirs ? DO : WILL;
    const std::uint8_t no = theirs ? DONT : WONT;
    if (enable) {
        if (s == No) {
            if (agree) {
                s = Yes;
                queueCommand(yes, option);
            } else {
                queueCommand(no, option);
            }
        } else if (s == WantYes) {
            s = Yes;
        }
    } else {
        // Switching off an option that was on has to be confirmed. A refusal of our offer is not,
        // and a WONT or DONT for an option already off changes nothing.
        if (s == Yes) {
            s = No;
            queueCommand(no, option);
        } else if (s == WantYes) {
            s = No;
        }
    }
}

void TelnetCodec::receive(const char* bytes, std::size_t size, std::string& data)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes);
    const std::uint8_t* const end = p + size;
    while (p < end) {
        // The parse state lives in the object, so a sequence may be split between calls: IAC at
        // the end of one buffer and WILL at the start of the next still belong together. Each pass
        // begins with at least one byte left, so a case may read one byte without checking.
        switch (state) {
        case Parse::Data:
            // Asked anew on each pass, because a WILL or WONT BINARY earlier in the same buffer
            // changes how the bytes after it are read.
            if (receivesBinary()) {
                // The common case: runs of data up to the next IAC.
                const auto* iac = static_cast<const std::uint8_t*>(std::memchr(p, IAC, std::size_t(end - p)));
                const std::uint8_t* runEnd = iac ? iac : end;
                data.append(reinterpret_cast<const char*>(p), std::size_t(runEnd - p));
                if (runEnd > p)
                    lastWasCr = runEnd[-1] == '\r';
                p = runEnd;
                if (iac) {
                    state = Parse::Iac;
                    ++p;
                }
            } else {
                const std::uint8_t b = *p++;
                if (b == IAC) {
                    state = Parse::Iac;
                } else if (b == 0 && lastWasCr) {
                    lastWasCr = false; // CR NUL is a bare CR
                } else {
                    data += char(b);
                    lastWasCr = b == '\r';
                }
            }
            break;
        case Parse::Iac: {
            // 255 has to be tested first: it would also pass the test for WILL and above, and a
            // doubled data byte would become a verb.
            const std::uint8_t b = *p++;
            if (b == IAC) {
                data += char(IAC);
                lastWasCr = false;
                state = Parse::Data;
            } else if (b >= WILL) { // WILL, WONT, DO, DONT
                verb = b;
                state = Parse::Verb;
            } else if (b == SB) {
                state = Parse::SbOption;
            } else {
                state = Parse::Data; // NOP, DM, BRK, GA, a stray SE...: nothing to do
            }
            break;
        }
        case Parse::Verb:
            negotiate(verb, *p++);
            state = Parse::Data;
            break;
        case Parse::SbOption:
            sbOption = *p++;
            // Cleared at the start, so nothing left from a subnegotiation that was cut short or
            // too long gets into this one.
            sbData.clear();
            sbTooLong = false;
            state = Parse::SbData;
            break;
        case Parse::SbData: {
            const auto* iac = static_cast<const std::uint8_t*>(std::memchr(p, IAC, std::size_t(end - p)));
            const std::uint8_t* runEnd = iac ? iac : end;
            // The min() keeps the unsigned subtraction from wrapping. With 250 bytes held and a
            // run of 10, room is 6: six bytes are added and sbTooLong is set, while parsing goes
            // on to find the end.
            const std::size_t room = cMaxSubnegotiation - std::min(cMaxSubnegotiation, sbData.size());
            const std::size_t n = std::size_t(runEnd - p);
            sbData.append(reinterpret_cast<const char*>(p), std::min(n, room));
            sbTooLong = sbTooLong || n > room;
            p = runEnd;
            if (iac) {
                state = Parse::SbIac;
                ++p;
            }
            break;
        }
        case Parse::SbIac: {
            // Looked at but not consumed yet, since the last branch leaves the byte to Parse::Iac:
            // in IAC SB 44 101 IAC WILL 1, the WILL is read again there as a verb.
            const std::uint8_t b = *p;
            if (b == IAC) {
                ++p;
                if (sbData.size() < cMaxSubnegotiation)
                    sbData += char(IAC);
                else
                    sbTooLong = true;
                state = Parse::SbData;
            } else if (b == SE) {
                ++p;
                if (!sbTooLong)
                    subnegotiation();
                state = Parse::Data;
            } else {
                // IAC and a command inside a subnegotiation: the subnegotiation
                // was cut short. Drop it and take the command as it stands.
                state = Parse::Iac;
            }
            break;
        }
        }
    }
}

void TelnetCodec::subnegotiation()
{
    if (sbOption != optComPort || sbData.empty())
        return;
    const auto command = std::uint8_t(sbData[0]);
    if (command < cpServerOffset)
        return; // a client's command: not for us
    // Code 101 becomes 1, cpSetBaudRate. The value may be empty, which comPortAnswer() has to
    // allow for.
    comPortAnswer(std::uint8_t(command - cpServerOffset), sbData.substr(1));
}

// An early return, or known set to false, leaves generation as it is, so callers see no change for
// an answer that was malformed or passed over.
void TelnetCodec::comPortAnswer(std::uint8_t command, const std::string& value)
{
    // One byte within [lo, hi]; anything else leaves the field as it was.
    const auto byte = [&](std::optional<std::uint8_t>& field, std::uint8_t lo, std::uint8_t hi) {
        if (value.size() != 1 || std::uint8_t(value[0]) < lo || std::uint8_t(value[0]) > hi)
            return false;
        field = std::uint8_t(value[0]);
        return true;
    };
    bool known = true;
    switch (command) {
    case cpSignature:
        if (value.empty())
            queueSub(cpSignature, cOurSignature); // the server asks for ours
        else
            srv.signature = value.substr(0, cMaxSignature);
        break;
    case cpSetBaudRate: {
        // settles() stands first so that an answer of the wrong length is counted too. Otherwise
        // awaited would stay one too high and the next good answer would be passed over.
        if (!settles(fBaud) || value.size() != 4)
            return;
        // Highest byte first: 0 1 194 0 is 65536 + 49664 = 115200.
        const std::uint32_t b = std::uint32_t(std::uint8_t(value[0])) << 24
            | std::uint32_t(std::uint8_t(value[1])) << 16 | std::uint32_t(std::uint8_t(value[2])) << 8
            | std::uint32_t(std::uint8_t(value[3]));
        if (b == 0)
            return;
        srv.baudRate = b;
        break;
    }
    case cpSetDataSize:
        if (!settles(fDataSize))
            return;
        known = byte(srv.dataSize, 5, 8);
        break;
    case cpSetParity:
        if (!settles(fParity))
            return;
        known = byte(srv.parity, 1, 5);
        break;
    case cpSetStopSize:
        if (!settles(fStopSize))
            return;
        known = byte(srv.stopSize, 1, 3);
        break;
    case cpSetControl: {
        if (value.size() != 1)
            return;
        const auto v = std::uint8_t(value[0]);
        // Flow control, break, DTR and RTS share one command, but only flow control is counted in
        // awaited. So settles() is called only once the value shows the subject; a DTR answer must
        // not use up a flow control request.
        if (v >= ctlFlowNone && v <= ctlFlowHardware) {
            if (!settles(fFlow))
                return;
            srv.flowControl = v;
        } else if (v == ctlBreakOn || v == ctlBreakOff)
            srv.breakOn = v == ctlBreakOn;
        else if (v == ctlDtrOn || v == ctlDtrOff)
            srv.dtrOn = v == ctlDtrOn;
        else if (v == ctlRtsOn || v == ctlRtsOff)
            srv.rtsOn = v == ctlRtsOn;
        else
            known = false;
        break;
    }
    case cpNotifyLineState:
        known = byte(srv.lineState, 0, 255);
        srv.lineStateNotices += known ? 1 : 0;
        break;
    case cpNotifyModemState:
        known = byte(srv.modemState, 0, 255);
        srv.modemStateNotices += known ? 1 : 0;
        break;
    case cpFlowControlSuspend: srv.suspended = true; break;
    case cpFlowControlResume: srv.suspended = false; break;
    default: known = false; break;
    }
    if (known)
        ++generation;
}

void TelnetCodec::encode(const char* bytes, std::size_t size, std::string& wire) const
{
    const bool binary = sendsBinary();
    wire.reserve(wire.size() + size + size / 64 + 8);
    const char* p = bytes;
    const char* const end = bytes + size;
    while (p < end) {
        const char* stop = p;
        while (stop < end && std::uint8_t(*stop) != IAC && (binary || *stop != '\r'))
            ++stop;
        wire.append(p, std::size_t(stop - p));
        if (stop == end)
            break;
        // The byte itself, then its companion: outside binary mode 65 13 255 goes out as 65 13 0
        // 255 255.
        wire += *stop;
        wire += std::uint8_t(*stop) == IAC ? char(IAC) : '\0';
        p = stop + 1;
    }
}

bool TelnetCodec::settles(LineField f)
{
    // With two requests out, the first answer takes the count from 2 to 1 and is passed over; the
    // second takes it to 0 and is used. At 0 it stays there, so an unasked value is used at once
    // and the unsigned count can't wrap.
    if (awaited[f] > 0)
        --awaited[f];
    return awaited[f] == 0;
}

bool TelnetCodec::requestLineSettings()
{
    if (comPort() != ComPort::Accepted)
        return false;
    // One request per field follows. Counts and requests must stay matched, or settles() would
    // wait for an answer that never comes.
    for (std::uint32_t& n : awaited)
        ++n;
    queueSub(cpSetBaudRate, std::string(4, '\0'));
    for (const std::uint8_t c : {cpSetDataSize, cpSetParity, cpSetStopSize})
        queueSub(c, std::string(1, '\0'));
    queueSub(cpSetControl, std::string(1, char(ctlRequestFlow)));
    return true;
}

std::uint8_t TelnetCodec::parityCode(Parity p)
{
    switch (p) {
    case Parity::None: return 1;
    case Parity::Odd: return 2;
    case Parity::Even: return 3;
    case Parity::Mark: return 4;
    case Parity::Space: return 5;
    }
    return 1;
}

std::uint8_t TelnetCodec::stopSizeCode(StopBits s)
{
    switch (s) {
    case StopBits::One: return 1;
    case StopBits::Two: return 2;
    case StopBits::OneAndHalf: return 3;
    }
    return 1;
}

std::uint8_t TelnetCodec::flowCode(FlowControl f)
{
    switch (f) {
    case FlowControl::None: return ctlFlowNone;
    case FlowControl::XonXoff: return ctlFlowXonXoff;
    case FlowControl::RtsCts: return ctlFlowHardware;
    }
    return ctlFlowNone;
}

bool TelnetCodec::sendLineSettings(const PortSettings& s)
{
    if (comPort() != ComPort::Accepted)
        return false;
    // Added to what is still unanswered, so replies to earlier requests can't refill the fields
    // emptied below.
    for (std::uint32_t& n : awaited)
        ++n;
    const std::uint32_t b = s.baudRate;
    queueSub(cpSetBaudRate, std::string{char(b >> 24), char(b >> 16), char(b >> 8), char(b)});
    queueSub(cpSetDataSize, std::string(1, char(s.dataBits)));
    queueSub(cpSetParity, std::string(1, char(parityCode(s.parity))));
    queueSub(cpSetStopSize, std::string(1, char(stopSizeCode(s.stopBits))));
    queueSub(cpSetControl, std::string(1, char(flowCode(s.flowControl))));
    // An answer from before tells nothing of what the server makes of these.
    srv.baudRate.reset();
    srv.dataSize.reset();
    srv.parity.reset();
    srv.stopSize.reset();
    srv.flowControl.reset();
    return true;
}

bool TelnetCodec::sendControl(std::uint8_t value)
{
    if (comPort() != ComPort::Accepted)
        return false;
    queueSub(cpSetControl, std::string(1, char(value)));
    return true;
}

PortSettings TelnetCodec::fromServer(const PortSettings& fallback) const
{
    PortSettings s = fallback;
    if (srv.baudRate && *srv.baudRate > 0)
        s.baudRate = *srv.baudRate;
    if (srv.dataSize && *srv.dataSize >= 5 && *srv.dataSize <= 8)
        s.dataBits = *srv.dataSize;
    // Protocol codes start at 1, so 3 becomes Parity(2). The cast needs Parity to list None, Odd,
    // Even, Mark, Space from 0, matching parityCode(); reordering the enum would break it.
    if (srv.parity && *srv.parity >= 1 && *srv.parity <= 5)
        s.parity = Parity(*srv.parity - 1);
    if (srv.stopSize) {
        switch (*srv.stopSize) {
        case 1: s.stopBits = StopBits::One; break;
        case 2: s.stopBits = StopBits::Two; break;
        case 3: s.stopBits = StopBits::OneAndHalf; break;
        default: break;
        }
    }
    if (srv.flowControl) {
        switch (*srv.flowControl) {
        case ctlFlowNone: s.flowControl = FlowControl::None; break;
        case ctlFlowXonXoff: s.flowControl = FlowControl::XonXoff; break;
        case ctlFlowHardware: s.flowControl = FlowControl::RtsCts; break;
        default: break;
        }
    }
    return s;
}

} // namespace tarvel
