#pragma once
// Bringing a shown port list up to date in place, so that what stays in it
// keeps its row object (and with it the selection and the current row).
#include "serial/port_discovery.h"

#include <vector>

namespace tarvel {

struct PortListEdit {
    enum class Kind { Remove, Insert, SetText };
    Kind kind;
    int row;
    PortEntry entry; // Insert: the new entry; SetText: the entry with its new text
    friend bool operator==(const PortListEdit&, const PortListEdit&) = default;
};

// The edits that, applied one after the other, turn `shown` into `wanted`.
// Entries are told apart by their device path; a shown entry whose path is
// still wanted stays (its text updated) as long as the order allows, entries
// no longer wanted are removed, and new ones are inserted where they belong.
std::vector<PortListEdit> portListEdits(const QList<PortEntry>& shown, const QList<PortEntry>& wanted);

} // namespace tarvel
