#pragma once
// Traffic logs: a view's lines saved as plain text or as an RTF document.
#include "traffic_lines.h"

#include <QString>
#include <array>
#include <string>
#include <string_view>

class QIODevice;

namespace tarvel {

enum class LogFormat { PlainText, Rtf };

// The four traffic colours, indexed by LineColour.
using LogColours = std::array<Colour, 4>;
LogColours logColours(const MonitorState& st);

// One line per view line, each followed by CR LF, one byte per character
// (ISO-8859-1), no mark; no lines give an empty file. False when writing failed.
bool writePlainLog(const LineSource& src, QIODevice& out);

// An RTF document: a font table naming Tahoma, a colour table of the four
// traffic colours, then every line in its colour as one paragraph, tabs as
// \tab and backslash and braces escaped. False when writing failed.
bool writeRtfLog(const LineSource& src, const LogColours& colours, QIODevice& out);

// The parts of the RTF document, for writers and tests.
std::string rtfHeader(const LogColours& colours);
void appendRtfText(std::string_view text, std::string& out);
inline constexpr std::string_view cRtfFooter = "}\r\n";

// Writes the log of `src` to `path` atomically: the file is replaced only
// when the whole log was written. In a folder that takes no new file, a file
// that may be written is written in place (see NativeSaveFile). Returns an
// empty string, or the error text.
QString saveLog(const QString& path, LogFormat format, const LineSource& src, const LogColours& colours);

} // namespace tarvel
