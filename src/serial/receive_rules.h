#pragma once
// How the bytes of one read of the port become incoming transfers.
#include "common/monitor_state.h"

#include <cstddef>
#include <functional>

namespace tarvel {

using ChunkSink = std::function<void(const ByteText& chunk)>;

// Takes the `size` bytes of one read through the accumulator `st.sRec`:
// - per read (`bReadCR` false): whatever `sRec` held before and the new bytes
//   are handed on as one chunk, then `sRec` is empty. Every read that
//   delivered bytes is handed on, blank and control bytes too; hiding CR/LF is
//   the views' business.
// - "Read until CR" (`bReadCR` true): one chunk per carriage return (13), each
//   ending with it; the bytes after the last CR stay in `sRec` and lead the
//   next chunk, whenever and on whichever connection that arrives.
// A read of no bytes changes nothing. `st.iRead` gets `size`.
void takeRead(MonitorState& st, const char* data, std::size_t size, const ChunkSink& handOn);

} // namespace tarvel
