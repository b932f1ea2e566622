// Fuzz target for the Telnet client codec: the input is what a server sends.
//
// The first byte picks how the stream is cut into reads (the rest of it is
// fed in pieces of 1 to 64 bytes, or whole); the rest is the stream. On every
// input: nothing crashes; the data bytes that come out are exactly those that
// a plain reading of the stream finds (below, written for this check alone);
// what the codec answers stays in proportion to what it was sent; and data
// encoded for sending reads back the same through a second codec.
#include "serial/telnet_codec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarvel;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_telnet: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                                             \
    do {                                                                                             \
        if (!(cond))                                                                                 \
            fail(#cond);                                                                             \
    } while (0)

// The data bytes of a server's stream, by the rules of RFC 854/855/856: IAC
// IAC is a data 255; IAC and WILL, WONT, DO or DONT take one option byte;
// IAC SB runs to IAC SE (IAC IAC inside it is part of it; IAC and anything
// else ends it and counts as that command); other IAC commands are two
// bytes. While the server sends in NVT form (until WILL BINARY, again after
// WONT BINARY) a NUL right after a CR is dropped.
std::string referenceData(const std::uint8_t* p, std::size_t n)
{
    enum { Data, Iac, Verb, SbOption, SbData, SbIac } state = Data;
    std::uint8_t verb = 0;
    bool binary = false;
    bool lastCr = false;
    std::string out;
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = p[i];
        switch (state) {
        case Data:
            ++i;
            if (b == 255)
                state = Iac;
            else if (!binary && lastCr && b == 0)
                lastCr = false;
            else {
                out += char(b);
                lastCr = b == '\r';
            }
            break;
        case Iac:
            ++i;
            if (b == 255) {
                out += char(255);
                lastCr = false;
                state = Data;
            } else if (b >= 251) {
                verb = b;
                state = Verb;
            } else if (b == 250) {
                state = SbOption;
            } else {
                state = Data;
            }
            break;
        case Verb:
            ++i;
            if (b == 0 && verb == 251)
                binary = true;
            else if (b == 0 && verb == 252)
                binary = false;
            state = Data;
            break;
        case SbOption:
            ++i;
            state = SbData;
            break;
        case SbData:
            ++i;
            if (b == 255)
                state = SbIac;
            break;
        case SbIac:
            if (b == 255) {
                ++i;
                state = SbData;
            } else if (b == 240) {
                ++i;
                state = Data;
            } else {
                state = Iac; // the same byte again, as a command
            }
            break;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t* stream = data + 1;
    const std::size_t n = size - 1;

    TelnetCodec c;
    c.start();
    std::string out = c.takeOutgoing();
    std::string got;
    std::size_t answered = 0;
    std::size_t at = 0;
    std::uint32_t piece = mode;
    while (at < n) {
        std::size_t len = n - at;
        if (mode != 0) {
            piece = piece * 1103515245u + 12345u;
            len = std::min<std::size_t>(len, 1 + (piece >> 16) % 64);
        }
        c.receive(reinterpret_cast<const char*>(stream + at), len, got);
        at += len;
        answered += c.takeOutgoing().size();
        // Commands while the option is in whatever state the stream left it.
        if (c.comPort() == TelnetCodec::ComPort::Accepted && (piece & 0x300) == 0x300) {
            FUZZ_CHECK(c.sendLineSettings({piece | 1, std::uint8_t(5 + (piece & 3)), Parity(piece % 5),
                                           StopBits(piece % 3), FlowControl(piece % 3)}));
            FUZZ_CHECK(c.hasOutgoing());
            c.takeOutgoing();
        }
    }
    FUZZ_CHECK(got == referenceData(stream, n));
    // At most one answer of 3 bytes per 3-byte request, or our signature
    // (12 bytes) per 6-byte request for it.
    FUZZ_CHECK(answered <= 2 * n);
    FUZZ_CHECK(out.size() == 15);

    // What we would send of those data bytes reads back the same.
    std::string wire;
    c.encode(got.data(), got.size(), wire);
    TelnetCodec peer;
    peer.start();
    const std::string binary("\xff\xfb\x00", 3); // IAC WILL BINARY
    std::string none;
    if (c.sendsBinary())
        peer.receive(binary.data(), binary.size(), none);
    FUZZ_CHECK(none.empty());
    std::string back;
    peer.receive(wire.data(), wire.size(), back);
    FUZZ_CHECK(back == got);
    return 0;
}
