/*
 * Reads and writes the program's options as an INI file, driven by one table. Each row holds a
 * key, texts for the user and a variant that points to the ProgramOptions member, with its limits
 * or choices where it has them. readField() and writeField() visit that variant, so they need no
 * code for a single option. OptionsStore loads the options once, when it is built, and from then
 * on setOptions() replaces them in memory and writes them to the file.
 */
#include "program_options.h"

#include <QSettings>
#include <QStandardPaths>

// While ProgramOptions holds no member of some kind (no number, no text),
// GCC 12 finds that kind's branch below out of the struct's bounds; no row of
// the table can reach such a branch.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tarvel {

// Built at the first call and shared from then on. The keys and the first word of each choice are
// what the file holds, so changing one loses the settings saved under it. A choice's member holds
// its position in the list: "crlf" in the file is 3 in lineEnding. Reordering choices keeps files
// readable but changes the numbers that the members hold.
const std::vector<OptionField>& optionFields()
{
    static const std::vector<OptionField> fields = {
        {"connection/reconnectAutomatically", "Connection", "Reconnect automatically",
         "When the connected device goes away and comes back, open it again with the same settings.",
         BoolOption{&ProgramOptions::reconnectAutomatically}},
        {"traffic/memoryMiB", "Traffic", "Memory for the traffic",
         "The traffic kept in memory; older traffic goes to a file in the cache folder, and both views still show "
         "all of it.",
         IntOption{&ProgramOptions::trafficMemoryMiB, 16, 65536, " MiB"}},
        {"lines/onOpen", "Control lines", "DTR and RTS on open",
         "The kernel raises DTR and RTS as it opens a port; \"leave low\" lowers them again at once, for "
         "boards that reset on DTR. The short pulse before that can't be avoided.",
         ChoiceOption{&ProgramOptions::linesOnOpen, {{"assert", "assert"}, {"leave-low", "leave low"}}}},
        {"lines/breakMs", "Control lines", "Break length", "How long \"Send break\" holds the line at space.",
         IntOption{&ProgramOptions::breakMs, 10, 5000, " ms"}},
        {"traffic/timestamps", "Traffic", "Timestamps",
         "What the traffic views, their copies and their logs show before each line: the time of day a transfer was "
         "taken, to the millisecond, or the seconds since the transfer before it.",
         ChoiceOption{&ProgramOptions::timestamps,
                      {{"off", "Off"},
                       {"timeOfDay", "Time of day (12:34:56.789)"},
                       {"sinceBefore", "Seconds since the transfer before (+0.001234)"}}}},
        {"send/lineEnding", "Sending", "Line ending",
         "Appended to every line sent: by Send, Enter, repeating, Send all lines and the macros.",
         ChoiceOption{&ProgramOptions::lineEnding,
                      {{"none", "None"}, {"cr", "CR"}, {"lf", "LF"}, {"crlf", "CR LF"}}}},
        {"send/byteDelayMs", "Sending", "Delay after each byte",
         "When lines are repeated, all lines are sent or a file is sent: a pause after every byte, for devices "
         "that drop bytes without flow control.",
         IntOption{&ProgramOptions::byteDelayMs, 0, 1000, " ms"}},
        {"send/lineDelayMs", "Sending", "Delay after each line",
         "When lines are repeated, all lines are sent or a file is sent: a pause after every line (in a file, "
         "after every line feed).",
         IntOption{&ProgramOptions::lineDelayMs, 0, 10000, " ms"}},
        {"send/macroBarShown", "Sending", "Show the macro bar",
         "The buttons of the macros F1 to F12 under the Send button; the keys F1 to F12 send them.",
         BoolOption{&ProgramOptions::macroBarShown}},
    };
    return fields;
}

namespace {

// Changes the member only when the file has a usable value; a missing key or a bad value leaves
// what `o` already held, which is the default when readOptions() calls.
void readField(const QSettings& s, const OptionField& f, ProgramOptions& o)
{
    const QString key = QLatin1String(f.key);
    if (!s.contains(key))
        return;
    const QString value = s.value(key).toString().trimmed();
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, BoolOption>) {
                // Only these two exact words count; "1" or "True" leaves the member alone.
                if (value == QLatin1String("true"))
                    o.*kind.member = true;
                else if (value == QLatin1String("false"))
                    o.*kind.member = false;
            } else if constexpr (std::is_same_v<K, IntOption>) {
                bool ok = false;
                const int v = value.toInt(&ok);
                // A number outside the limits is dropped, not moved to the nearest limit: for
                // lines/breakMs (10 to 5000) "5000" is taken, while "5001" and "9" leave the
                // default. Text such as "20 ms" fails in toInt().
                if (ok && v >= kind.minimum && v <= kind.maximum)
                    o.*kind.member = v;
            } else if constexpr (std::is_same_v<K, ChoiceOption>) {
                // Turns the stored word into its position; a word that matches no choice, letter
                // case included, changes nothing.
                for (std::size_t i = 0; i < kind.choices.size(); ++i)
                    if (value == QLatin1String(kind.choices[i].value))
                        o.*kind.member = int(i);
            } else {
                // Text is fetched again because `value` was trimmed, and blanks at its ends belong
                // to it.
                o.*kind.member = s.value(key).toString();
            }
        },
        f.kind);
}

void writeField(QSettings& s, const OptionField& f, const ProgramOptions& o)
{
    const QString key = QLatin1String(f.key);
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, BoolOption>) {
                s.setValue(key, o.*kind.member);
            } else if constexpr (std::is_same_v<K, IntOption>) {
                s.setValue(key, o.*kind.member);
            } else if constexpr (std::is_same_v<K, ChoiceOption>) {
                const int i = o.*kind.member;
                // A position outside the list has no word to store, so nothing is written and the
                // file keeps its earlier entry.
                if (i >= 0 && std::size_t(i) < kind.choices.size())
                    s.setValue(key, QLatin1String(kind.choices[std::size_t(i)].value));
            } else {
                s.setValue(key, o.*kind.member);
            }
        },
        f.kind);
}

} // namespace

ProgramOptions readOptions(const QString& fileName)
{
    ProgramOptions o;
    // A file that doesn't exist reads as one without keys, so the result is then all defaults.
    const QSettings s(fileName, QSettings::IniFormat);
    for (const OptionField& f : optionFields())
        readField(s, f, o);
    return o;
}

// Keys in the file that the table doesn't name are kept, since QSettings merges its changes into
// what is there. Returns the QSettings status as a number, 0 when all went well.
int writeOptions(const QString& fileName, const ProgramOptions& options)
{
    QSettings s(fileName, QSettings::IniFormat);
    for (const OptionField& f : optionFields())
        writeField(s, f, options);
    // QSettings may put off writing; without this call the status below could miss a failure to
    // write the file.
    s.sync();
    return int(s.status());
}

// `current` is read through the member `file`, because the parameter has been moved from by then;
// `file` must therefore be declared before `current`.
OptionsStore::OptionsStore(QString fileName, QObject* parent)
    : QObject(parent), file(std::move(fileName)), current(readOptions(file))
{
}

QString OptionsStore::defaultFileName()
{
    // The generic location adds no organisation or application name, so the program's own folder
    // is spelled out here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tarvel/options.ini");
}

int OptionsStore::setOptions(const ProgramOptions& options)
{
    // Compared before the assignment, after which the two would be equal.
    const bool different = !(options == current);
    current = options;
    // The file is written even when nothing differs. If writing fails, the new options still hold
    // in memory, changed() still goes out for a difference, and the caller learns of the failure
    // from the returned code.
    const int code = writeOptions(file, current);
    if (different)
        emit changed();
    return code;
}

} // namespace tarvel
