#pragma once
// Small state holders of a traffic view: whether it follows its newest line,
// and what text the user has selected.
#include "wrap_layout.h"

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
    // A match was shown: the view stays where it is until the user moves it
    // back to the end.
    void hold() { follow = false; }
    // After the content was cleared.
    void reset() { follow = true; }

private:
    bool follow = true;
};

// A selection of text between two caret positions: where it was started
// (the anchor) and where it was taken to (the active end), in either order.
// It is empty while the two are the same.
class TextSelection {
public:
    bool empty() const { return anchor == active; }
    void start(TextPos p) { anchor = active = p; }
    void extendTo(TextPos p) { active = p; }
    void clear() { anchor = active = {}; }
    TextPos anchorPos() const { return anchor; }
    TextPos activePos() const { return active; }
    TextPos begin() const { return std::min(anchor, active); }
    TextPos end() const { return std::max(anchor, active); }

private:
    TextPos anchor;
    TextPos active;
};

} // namespace tarvel
