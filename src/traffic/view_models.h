#pragma once
// Small state holders of a traffic view: whether it follows its newest line,
// and which lines the user has selected.
#include <algorithm>
#include <cstdint>

namespace tarvel {

// A view follows its newest line until the user moves it away from the end,
// and follows again once the user brings it back to the end.
class FollowPolicy {
public:
    bool following() const { return follow; }
    // After any move by the user: `atEnd` tells whether the view now shows
    // the last row.
    void userMoved(bool atEnd) { follow = atEnd; }
    // After the content was cleared.
    void reset() { follow = true; }

private:
    bool follow = true;
};

// A selection of whole lines, from the line where the mouse went down to the
// line it is over now (in either order).
class LineSelection {
public:
    bool empty() const { return !on; }
    void start(std::uint64_t line)
    {
        anchor = active = line;
        on = true;
    }
    void extendTo(std::uint64_t line)
    {
        if (!on)
            start(line);
        active = line;
    }
    void clear() { on = false; }
    std::uint64_t first() const { return std::min(anchor, active); }
    std::uint64_t last() const { return std::max(anchor, active); }
    bool contains(std::uint64_t line) const { return on && line >= first() && line <= last(); }

private:
    std::uint64_t anchor = 0;
    std::uint64_t active = 0;
    bool on = false;
};

} // namespace tarvel
