#pragma once
// The twelve macros of the function keys F1 to F12: each a name for its
// button and a send line (with escapes, as typed in the memo). They are kept
// in an INI file: one group per key, "F1" to "F12", each with "name" and
// "line"; a file exported for another machine has the same form.
#include <QString>

#include <array>
#include <optional>

namespace tarvel {

struct Macro {
    QString name;
    QString line;
    bool isEmpty() const { return name.isEmpty() && line.isEmpty(); }
    friend bool operator==(const Macro&, const Macro&) = default;
};

inline constexpr int cMacroCount = 12;
using MacroSet = std::array<Macro, cMacroCount>;

// "F1" to "F12" for 0 to 11.
QString macroKeyName(int index);

// "tarvel/macros.ini" in the user's configuration folder ($XDG_CONFIG_HOME,
// else ~/.config).
QString defaultMacroFile();

// The macros in `fileName`; a key without a group has an empty macro. Nothing,
// with `error` saying why, when the file can't be read, is malformed or holds
// no macro at all.
std::optional<MacroSet> readMacros(const QString& fileName, QString* error = nullptr);

// Writes the twelve macros to `fileName`, which then holds nothing else.
// Returns 0 on success, otherwise the QSettings status (1 = the file can't be
// written, 2 = it is malformed).
int writeMacros(const QString& fileName, const MacroSet& macros);

} // namespace tarvel
