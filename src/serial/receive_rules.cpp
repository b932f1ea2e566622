/*
 * Turns the bytes of one read into chunks for a callback, with `st.sRec` carrying an unfinished
 * line over to the next call.
 */
#include "receive_rules.h"

#include <cstring>

namespace tarvel {

namespace {

void appendBytes(ByteText& to, const char* data, std::size_t size)
{
    const std::size_t at = to.size();
    to.resize(at + size);
    char16_t* out = to.data() + at;
    // Where char is signed, byte 0xE9 would widen to 0xFFE9 instead of 0x00E9 without the cast
    // through unsigned char.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = char16_t(static_cast<unsigned char>(data[i]));
}

} // namespace

void takeRead(MonitorState& st, const char* data, std::size_t size, const ChunkSink& handOn)
{
    st.iRead = std::uint32_t(size);
    if (size == 0)
        return;
    if (!st.bReadCR) {
        appendBytes(st.sRec, data, size);
        handOn(st.sRec);
        st.sRec.clear();
        return;
    }
    const char* p = data;
    const char* end = data + size;
    while (p < end) {
        const void* cr = std::memchr(p, '\r', std::size_t(end - p));
        if (!cr) {
            appendBytes(st.sRec, p, std::size_t(end - p));
            break;
        }
        // With `sRec` holding "X", a read of "AB", CR, "C" hands on "XAB" with its CR and leaves
        // "C".
        const char* afterCr = static_cast<const char*>(cr) + 1;
        appendBytes(st.sRec, p, std::size_t(afterCr - p));
        handOn(st.sRec);
        st.sRec.clear();
        p = afterCr;
    }
}

} // namespace tarvel
