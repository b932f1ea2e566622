#pragma once
// The program's own options, as the Preferences dialog offers them. They are
// kept in "tarvel/options.ini" in the user's configuration folder, beside the
// per-device store.
//
// To add an option: a member of ProgramOptions with its default, and one row
// in the table of optionFields() (program_options.cpp) that names its key in
// the file, the dialog's section and label, and its kind. The file, the
// dialog and the tests of both go by that table.
#include <QObject>
#include <QString>

#include <variant>
#include <vector>

namespace tarvel {

struct ProgramOptions {
    // Reopen the connected device with its settings when it comes back after
    // going away.
    bool reconnectAutomatically = true;
    // The memory the traffic record keeps, in MiB; older traffic is spilled
    // to the user's cache folder.
    int trafficMemoryMiB = 256;
    // What DTR and RTS do as a port opens: 0 stays asserted, 1 is lowered at
    // once (see OpenLines in serial/modem_lines.h).
    int linesOnOpen = 0;
    // How long "Send break" holds the line in the break condition.
    int breakMs = 250;
    // What the traffic views and their logs show before each line: nothing,
    // the time of day, or the seconds since the transfer before.
    enum TimestampChoice { NoTimestamps = 0, TimeOfDay = 1, SinceTransferBefore = 2 };
    int timestamps = NoTimestamps;

    // Appended to every sent line: 0 none (lines go as typed), 1 CR, 2 LF,
    // 3 CR LF.
    int lineEnding = 0;
    // Pacing of repeated lines, "Send all lines" and files: a delay after
    // every byte and after every line, in milliseconds (0: none).
    int byteDelayMs = 0;
    int lineDelayMs = 0;
    // The bar of the twelve macro buttons under the Send strip.
    bool macroBarShown = false;

    friend bool operator==(const ProgramOptions&, const ProgramOptions&) = default;
};

// The kinds of option, with where each keeps its value.
struct BoolOption {
    bool ProgramOptions::*member;
};
struct IntOption {
    int ProgramOptions::*member;
    int minimum;
    int maximum;
    const char* suffix; // shown after the number in the dialog, such as " ms"; may be empty
};
struct ChoiceOption {
    int ProgramOptions::*member; // index into choices
    struct Choice {
        const char* value; // as written to the file
        const char* label; // as the dialog shows it
    };
    std::vector<Choice> choices;
};
struct TextOption {
    QString ProgramOptions::*member;
};

struct OptionField {
    const char* key;     // key in the file, "section/name"
    const char* section; // the dialog's group box
    const char* label;   // the dialog's text for it
    const char* toolTip;
    std::variant<BoolOption, IntOption, ChoiceOption, TextOption> kind;
};

// Every option, in the order the dialog shows them.
const std::vector<OptionField>& optionFields();

// Reads `fileName`; every option that is missing or can't be understood
// (wrong type, out of range, unknown choice) has its default.
ProgramOptions readOptions(const QString& fileName);

// Writes every option to `fileName`. Returns 0 on success, otherwise the
// QSettings status (1 = the file can't be written, 2 = it is malformed).
int writeOptions(const QString& fileName, const ProgramOptions& options);

// The options of this run: read once, changed through setOptions() only.
class OptionsStore : public QObject {
    Q_OBJECT
public:
    explicit OptionsStore(QString fileName = defaultFileName(), QObject* parent = nullptr);

    // "tarvel/options.ini" in $XDG_CONFIG_HOME (else ~/.config).
    static QString defaultFileName();
    const QString& fileName() const { return file; }

    const ProgramOptions& options() const { return current; }

    // Takes `options` for the rest of the run and writes them to the file.
    // Returns writeOptions()'s code; the options are taken also when the
    // file can't be written. Emits changed() when any option changed.
    int setOptions(const ProgramOptions& options);

signals:
    void changed();

private:
    QString file;
    ProgramOptions current;
};

} // namespace tarvel
