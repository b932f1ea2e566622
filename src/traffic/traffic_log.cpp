#include "traffic_log.h"

#include "common/native_file.h"

#include <QIODevice>

namespace tarvel {

namespace {

// Collects output and writes it in large pieces.
class LogBuffer {
public:
    explicit LogBuffer(QIODevice& device) : out(device) { buf.reserve(cFlushAt + 4096); }
    std::string& text() { return buf; }
    void maybeFlush()
    {
        if (buf.size() >= cFlushAt)
            flush();
    }
    // Writes until all is out; a write that cannot go on leaves the device's
    // error saying why.
    bool flush()
    {
        for (std::size_t done = 0; ok && done < buf.size();) {
            const qint64 n = out.write(buf.data() + done, qint64(buf.size() - done));
            ok = n > 0;
            if (ok)
                done += std::size_t(n);
        }
        buf.clear();
        return ok;
    }

private:
    static constexpr std::size_t cFlushAt = 1 << 20;
    QIODevice& out;
    std::string buf;
    bool ok = true;
};

void appendColour(Colour c, std::string& out)
{
    out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue"
        + std::to_string((c >> 16) & 0xFF) + ";";
}

} // namespace

LogColours logColours(const MonitorState& st)
{
    return {colourValue(st, LineColour::EvenIn), colourValue(st, LineColour::OddIn),
            colourValue(st, LineColour::EvenOut), colourValue(st, LineColour::OddOut)};
}

bool writePlainLog(const LineSource& src, QIODevice& out)
{
    LogBuffer b(out);
    src.forEachLine(0, src.lineCount(), [&](LineColour, std::string_view text) {
        b.text().append(text);
        b.text().append("\r\n", 2);
        b.maybeFlush();
    });
    return b.flush();
}

std::string rtfHeader(const LogColours& colours)
{
    std::string h = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Tahoma;}}\r\n"
                    "{\\colortbl ;";
    for (Colour c : colours)
        appendColour(c, h);
    h += "}\r\n\\viewkind4\\uc1\\pard\\f0\\fs16\r\n";
    return h;
}

void appendRtfText(std::string_view text, std::string& out)
{
    static constexpr char hex[] = "0123456789abcdef";
    auto plain = [](char ch) {
        const auto c = std::uint8_t(ch);
        return c >= 32 && c < 127 && c != '\\' && c != '{' && c != '}';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Runs that need no escape go in one piece.
        std::size_t j = i;
        while (j < text.size() && plain(text[j]))
            ++j;
        out.append(text.data() + i, j - i);
        if (j == text.size())
            break;
        i = j;
        const auto c = std::uint8_t(text[i]);
        switch (c) {
        case '\\':
        case '{':
        case '}':
            out.push_back('\\');
            out.push_back(char(c));
            break;
        case '\t':
            out.append("\\tab ", 5);
            break;
        default:
            out.append("\\'", 2);
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

bool writeRtfLog(const LineSource& src, const LogColours& colours, QIODevice& out)
{
    LogBuffer b(out);
    b.text().append(rtfHeader(colours));
    int current = -1;
    src.forEachLine(0, src.lineCount(), [&](LineColour colour, std::string_view text) {
        std::string& t = b.text();
        const int c = int(colour) + 1; // entry 0 of the colour table is the default
        if (c != current) {
            t.append("\\cf", 3);
            t.push_back(char('0' + c));
            t.push_back(' ');
            current = c;
        }
        appendRtfText(text, t);
        t.append("\\par\r\n", 6);
        b.maybeFlush();
    });
    b.text().append(cRtfFooter);
    return b.flush();
}

QString saveLog(const QString& path, LogFormat format, const LineSource& src, const LogColours& colours)
{
    // The file writes unbuffered, so a write that fails says so at once; our
    // buffer writes large pieces anyway.
    NativeSaveFile f(path);
    if (!f.open())
        return QStringLiteral("Cannot write %1: %2").arg(path, f.errorString());
    QFile& out = f.device();
    const bool written = format == LogFormat::Rtf ? writeRtfLog(src, colours, out) : writePlainLog(src, out);
    if (!written) {
        const QString why = out.errorString();
        f.cancel();
        return QStringLiteral("Cannot write %1: %2").arg(path, why);
    }
    if (!f.commit())
        return QStringLiteral("Cannot write %1: %2").arg(path, f.errorString());
    return {};
}

} // namespace tarvel
