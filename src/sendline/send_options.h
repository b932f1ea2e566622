#pragma once
// The options of sending: what goes after every sent line, the pacing of
// repeated lines, "send all" and files, and whether the macro bar shows. All
// are off by default: lines go as typed and as fast as the port takes them.
#include "sendline/line_ending.h"
#include "sendline/send_engine.h"

namespace tarvel {

struct SendOptions {
    LineEnding lineEnding = LineEnding::None;
    SendPacing pacing;
    bool macroBarShown = false;
    friend bool operator==(const SendOptions&, const SendOptions&) = default;
};

} // namespace tarvel
