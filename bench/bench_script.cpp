// TX files: decoding and encoding a 64 MiB file (the codec alone), and loading
// a 16 MiB file into a shown memo. Prints the best and the median of a few runs.
#include "script/script_commands.h"
#include "script/tx_codec.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tarvel;

namespace {

constexpr qsizetype MiB = 1024 * 1024;

struct Figures {
    double best;
    double median;
};

Figures measure(int runs, const std::function<void()>& work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

// Send lines as a user writes them, some with characters outside ASCII, each
// ended by `lineEnd`, until the text holds `chars` characters.
QString sendLines(qsizetype chars, const char* lineEnd, bool unicode)
{
    QString text;
    text.reserve(chars + 64);
    for (int i = 0; text.size() < chars; ++i) {
        text += QStringLiteral("AT+CMD=%1[0D0A] set value ").arg(i);
        if (i % 4 == 0)
            text += unicode ? QStringLiteral("\u20AC \u00E9") : QStringLiteral("\u00E9\u00A0\u00FF");
        text += QLatin1String(lineEnd);
    }
    text.truncate(chars);
    return text;
}

const char* name(TxEncoding e)
{
    switch (e) {
    case TxEncoding::Latin1: return "ISO-8859-1";
    case TxEncoding::Utf8: return "UTF-8     ";
    case TxEncoding::Utf16LE: return "UTF-16LE  ";
    case TxEncoding::Utf16BE: return "UTF-16BE  ";
    }
    return "?";
}

void codecFigures()
{
    std::printf("codec, 64 MiB file (goal: decode and encode each under 200 ms)\n");
    for (const char* lineEnd : {"\r\n", "\n"}) {
        for (TxEncoding e : {TxEncoding::Latin1, TxEncoding::Utf8, TxEncoding::Utf16LE, TxEncoding::Utf16BE}) {
            const bool wide = e == TxEncoding::Utf16LE || e == TxEncoding::Utf16BE;
            // Grow the text until its file is 64 MiB in this encoding.
            QString text = sendLines(wide ? 32 * MiB : 64 * MiB, lineEnd, e != TxEncoding::Latin1);
            QByteArray file = txByteOrderMark(e).toByteArray();
            {
                QStringEncoder enc(e == TxEncoding::Utf8 ? QStringConverter::Utf8
                                   : e == TxEncoding::Utf16LE ? QStringConverter::Utf16LE
                                   : e == TxEncoding::Utf16BE ? QStringConverter::Utf16BE
                                                              : QStringConverter::Latin1);
                file += enc.encode(text);
            }
            file.truncate(64 * MiB);
            if (wide)
                file.truncate(file.size() & ~qsizetype(1));

            TxDecoded decoded;
            const Figures dec = measure(5, [&] { decoded = decodeTxFile(file); });
            if (decoded.status != TxDecoded::Status::Ok) {
                std::printf("  decoding failed\n");
                return;
            }
            QByteArray saved;
            const Figures enc = measure(5, [&] { saved = encodeTxFile(decoded.text, e); });
            std::printf("  %s %-5s  decode best %6.1f ms median %6.1f ms | encode best %6.1f ms median %6.1f ms"
                        "  (%lld lines, saved %s)\n",
                        name(e), lineEnd[0] == '\r' ? "CR LF" : "LF", dec.best, dec.median, enc.best, enc.median,
                        static_cast<long long>(decoded.text.count(u'\n') + 1),
                        lineEnd[0] == '\r' ? (saved == file ? "identical" : "DIFFERENT") : "with CR LF");
        }
    }
}

void memoFigures()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.txt"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return;
        QByteArray bytes = sendLines(16 * MiB + 64, "\r\n", false).toLatin1();
        bytes.truncate(bytes.lastIndexOf('\n', 16 * MiB - 1) + 1);
        f.write(bytes);
    }

    QWidget window;
    window.resize(711, 519);
    auto* memo = new QPlainTextEdit(&window);
    memo->resize(240, 300);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    window.show();
    QApplication::processEvents();

    MonitorState st;
    int messages = 0;
    ScriptCommands cmds(st, memo, [&](const QString&) { ++messages; });

    std::printf("memo, 16 MiB ISO-8859-1 file with CR LF (goal: load under 2000 ms)\n");
    // Each run loads over the text of the run before, as a user loading again does.
    const Figures load = measure(3, [&] {
        cmds.loadAFile(file);
        QApplication::processEvents();
    });
    std::printf("  load into shown memo   best %7.1f ms median %7.1f ms  (%d lines, %d messages)\n", load.best,
                load.median, memo->blockCount(), messages);

    const Figures empty = measure(3, [&] {
        cmds.clear();
        QApplication::processEvents();
        cmds.loadAFile(file);
        QApplication::processEvents();
    });
    std::printf("  clear, then load       best %7.1f ms median %7.1f ms\n", empty.best, empty.median);

    const QString out = dir.filePath(QStringLiteral("saved.TXT"));
    const Figures save = measure(3, [&] { cmds.saveFile(out); });
    QFile a(file), b(out);
    a.open(QIODevice::ReadOnly);
    b.open(QIODevice::ReadOnly);
    std::printf("  save                   best %7.1f ms median %7.1f ms  (saved %s)\n", save.best, save.median,
                a.readAll() == b.readAll() ? "identical" : "DIFFERENT");

    // For comparison: the plain widget call on the same text.
    const QString text = ScriptCommands::memoText(memo);
    const Figures plain = measure(3, [&] {
        memo->setPlainText(text);
        QApplication::processEvents();
    });
    std::printf("  (QPlainTextEdit::setPlainText alone: best %7.1f ms median %7.1f ms)\n", plain.best, plain.median);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    codecFigures();
    memoFigures();
    return 0;
}
