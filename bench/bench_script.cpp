// TX files: decoding and encoding a 64 MiB file (the codec alone), loading a
// 16 MiB file into a shown memo, and loading a file of one line of 1 M
// characters and a 200 MB file, each with the longest time the window went
// without handling events. Prints the best and the median of a few runs.
#include "script/script_commands.h"
#include "script/tx_codec.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tarvel;

namespace {

// Signed like the sizes of QString and QByteArray, so products such as 64 * MiB go into their
// calls without a change of sign.
constexpr qsizetype MiB = 1024 * 1024;

// Milliseconds per run, as measure fills them.
struct Figures {
    double best;
    double median;
};

// Times each call of `work` separately and sorts the times. The median is the element at half the
// count: the third of 5 runs, the second of 3. `runs` must be at least 1, since an empty list has
// no front.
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
    // The loop can overshoot `chars` by part of one line, and a line stays well under 64
    // characters, so the text never has to be moved to a larger buffer while it grows.
    text.reserve(chars + 64);
    for (int i = 0; text.size() < chars; ++i) {
        text += QStringLiteral("AT+CMD=%1[0D0A] set value ").arg(i);
        // Every fourth line gets characters outside ASCII. With `unicode` the euro sign takes
        // three bytes in UTF-8 and has no place in ISO-8859-1; without it, all three characters
        // fit ISO-8859-1 at one byte each, so characters and file bytes stay equal in number.
        if (i % 4 == 0)
            text += unicode ? QStringLiteral("\u20AC \u00E9") : QStringLiteral("\u00E9\u00A0\u00FF");
        text += QLatin1String(lineEnd);
    }
    // The cut falls wherever `chars` is reached, so the last line may be incomplete. Callers that
    // need whole lines cut again at the last LF.
    text.truncate(chars);
    return text;
}

// Resident memory of this process in KiB, taken from the VmRSS line of /proc/self/status: the text
// after the six characters of the key is trimmed and its first word converted. Gives 0 when the
// file can't be opened.
long rssKiB()
{
    long kib = 0;
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                kib = line.mid(6).trimmed().split(' ').value(0).toLong();
    return kib;
}

// The names are padded to ten characters, the length of ISO-8859-1, so that the printed columns
// line up.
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
            // UTF-16 takes two bytes for each of these characters, so 32 Mi characters already
            // make 64 MiB; the other two encodings need up to 64 Mi characters.
            const bool wide = e == TxEncoding::Utf16LE || e == TxEncoding::Utf16BE;
            // Grow the text until its file is 64 MiB in this encoding.
            QString text = sendLines(wide ? 32 * MiB : 64 * MiB, lineEnd, e != TxEncoding::Latin1);
            // QStringEncoder writes no byte order mark by default, so the mark goes in front by
            // hand and the encoded text is appended to it.
            QByteArray file = txByteOrderMark(e).toByteArray();
            {
                QStringEncoder enc(e == TxEncoding::Utf8 ? QStringConverter::Utf8
                                   : e == TxEncoding::Utf16LE ? QStringConverter::Utf16LE
                                   : e == TxEncoding::Utf16BE ? QStringConverter::Utf16BE
                                                              : QStringConverter::Latin1);
                file += enc.encode(text);
            }
            // The mark and the characters of several bytes push the file past 64 MiB. Cutting it
            // gives each encoding the same number of bytes, which makes their times comparable.
            file.truncate(64 * MiB);
            if (wide)
                file.truncate(file.size() & ~qsizetype(1));

            // Kept outside the timed work because the text of the last decoding run is the input
            // of the encoding runs below.
            TxDecoded decoded;
            const Figures dec = measure(5, [&] { decoded = decodeTxFile(file); });
            if (decoded.status != TxDecoded::Status::Ok) {
                std::printf("  decoding failed\n");
                return;
            }
            QByteArray saved;
            const Figures enc = measure(5, [&] { saved = encodeTxFile(decoded.text, e); });
            // Saving writes CR LF, so only a file that came with CR LF can be compared byte for
            // byte with what was saved. The line count is one more than the LFs, as the text after
            // the last one is a line too.
            std::printf("  %s %-5s  decode best %6.1f ms median %6.1f ms | encode best %6.1f ms median %6.1f ms"
                        "  (%lld lines, saved %s)\n",
                        name(e), lineEnd[0] == '\r' ? "CR LF" : "LF", dec.best, dec.median, enc.best, enc.median,
                        static_cast<long long>(decoded.text.count(u'\n') + 1),
                        lineEnd[0] == '\r' ? (saved == file ? "identical" : "DIFFERENT") : "with CR LF");
        }
    }
}

// The memo as the main window has it.
struct Memo {
    // The order of the members matters: `cmds` is built from `st` and `memo` and its callback
    // fills `messages`, so it comes last and is destroyed first. `window` owns the memo as its
    // child and, being first, goes last.
    QWidget window;
    QPlainTextEdit* memo = new QPlainTextEdit(&window);
    MonitorState st;
    QStringList messages;
    ScriptCommands cmds{st, memo, [this](const QString& m) { messages << m; }};
    Memo()
    {
        window.resize(711, 519);
        memo->setGeometry(0, 0, 240, 300);
        // With wrapping at the widget's width and a scroll bar that is always there, the width for
        // text stays the same while a load adds lines; a bar appearing midway would make the text
        // wrap anew.
        memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        window.show();
        QApplication::processEvents();
    }
};

struct LoadFigures {
    double ms = 0;
    double longestGapMs = 0; // the longest time without handling events
    bool loaded = false;
};

// Loads `file` and runs the event loop until the memo holds it and has
// painted it.
LoadFigures timedLoad(Memo& m, const QString& file)
{
    // A ticker fires every 2 ms while the event loop runs, and the time between two ticks is the
    // time without events. If one step of the load blocks for 50 ms, the next tick sees about 50
    // ms; figures near 2 ms are just the ticker's own interval.
    LoadFigures f;
    QEventLoop loop;
    QElapsedTimer total, sinceTick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        f.longestGapMs = std::max(f.longestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    bool done = false;
    // The lambda refers to locals of this call, while `m` is used for further loads, so the
    // connection has to be cut before returning.
    auto conn = QObject::connect(&m.cmds, &ScriptCommands::loadFinished, [&](bool ok) {
        f.loaded = ok;
        done = true;
        loop.quit();
    });
    total.start();
    // Started before loadAFile, so that work done inside that call counts as a gap as well.
    sinceTick.start();
    ticker.start(2);
    m.cmds.loadAFile(file);
    // If loadFinished came during loadAFile, its quit() had no running loop to end, and exec()
    // would then wait for a signal already gone.
    if (!done)
        loop.exec();
    // repaint() paints at once rather than queueing an update, so the total includes the painting.
    m.memo->viewport()->repaint();
    QApplication::processEvents();
    // Takes in the stretch since the last tick, which covers the final paint if the ticker did not
    // fire after it.
    f.longestGapMs = std::max(f.longestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
    f.ms = double(total.nsecsElapsed()) / 1e6;
    QObject::disconnect(conn);
    return f;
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
        // Cuts after the last LF within the first 16 MiB, so the file ends with a whole line and
        // is at most 16 MiB long.
        bytes.truncate(bytes.lastIndexOf('\n', 16 * MiB - 1) + 1);
        f.write(bytes);
    }
    Memo m;

    std::printf("memo, 16 MiB ISO-8859-1 file with CR LF, loaded in steps (goal: load under 2000 ms, the window\n"
                "  answers throughout)\n");
    // Each run loads over the text of the run before, as a user loading again does.
    double longest = 0;
    // `longest` is the worst gap over all three runs, whereas the times are kept per run.
    const Figures load = measure(3, [&] { longest = std::max(longest, timedLoad(m, file).longestGapMs); });
    std::printf("  load into shown memo   best %7.1f ms median %7.1f ms  longest without events %5.1f ms  (%d lines, "
                "%lld messages)\n",
                load.best, load.median, longest, m.memo->blockCount(), static_cast<long long>(m.messages.size()));

    longest = 0;
    const Figures empty = measure(3, [&] {
        // Clearing and the events it causes are inside the timed work, so this figure is for both
        // steps together.
        m.cmds.clear();
        QApplication::processEvents();
        longest = std::max(longest, timedLoad(m, file).longestGapMs);
    });
    std::printf("  clear, then load       best %7.1f ms median %7.1f ms  longest without events %5.1f ms\n", empty.best,
                empty.median, longest);

    const QString out = dir.filePath(QStringLiteral("saved.TXT"));
    const Figures save = measure(3, [&] { m.cmds.saveFile(out); });
    QFile a(file), b(out);
    a.open(QIODevice::ReadOnly);
    b.open(QIODevice::ReadOnly);
    std::printf("  save                   best %7.1f ms median %7.1f ms  (saved %s)\n", save.best, save.median,
                a.readAll() == b.readAll() ? "identical" : "DIFFERENT");

    // For comparison: the plain widget call on the same text, all at once.
    QPlainTextEdit plainMemo(&m.window);
    plainMemo.setGeometry(240, 0, 240, 300);
    plainMemo.show();
    // Taken from the memo after the loads above, so both ways of filling a memo are timed on the
    // same text.
    const QString text = ScriptCommands::memoText(m.memo);
    const Figures plain = measure(3, [&] {
        plainMemo.setPlainText(text);
        QApplication::processEvents();
    });
    std::printf("  (QPlainTextEdit::setPlainText alone, at once: best %7.1f ms median %7.1f ms)\n", plain.best,
                plain.median);
}

// Letters and digits without a blank: no place to break at a word boundary.
QByteArray unbrokenLine(qsizetype chars)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray line(chars, Qt::Uninitialized);
    // The 36 letters and digits repeat; the array's closing zero, at index 36, is never reached.
    for (qsizetype i = 0; i < chars; ++i)
        line[i] = alphabet[i % 36];
    return line;
}

void longLineFigures()
{
    QTemporaryDir dir;
    std::printf("memo, one line without blanks (goal: the window answers throughout)\n");
    {
        const QString file = dir.filePath(QStringLiteral("line.txt"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(unbrokenLine(1000 * 1000));
        // Closing writes out what QFile still buffers, so the load below finds the whole line on
        // disk.
        f.close();
        Memo m;
        const LoadFigures load = timedLoad(m, file);
        // characterCount() includes the paragraph separator that ends each document, even an empty
        // one, hence the minus one.
        std::printf("  1 M characters: load and paint %7.1f ms, longest without events %7.1f ms  (%s, %lld "
                    "characters in the memo)\n",
                    load.ms, load.longestGapMs, load.loaded ? "loaded" : "NOT LOADED",
                    static_cast<long long>(m.memo->document()->characterCount() - 1));
    }
    // For comparison: a memo that wraps such a line at word boundaries.
    for (qsizetype chars : {qsizetype(62500), qsizetype(125000)}) {
        // A fresh window for each length keeps the two times independent. The second length is
        // double the first: a time that doubles means cost in proportion to length, one that grows
        // fourfold means cost with its square.
        QWidget window;
        window.resize(711, 519);
        auto* memo = new QPlainTextEdit(&window);
        memo->setGeometry(0, 0, 240, 300);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        window.show();
        QApplication::processEvents();
        const QString text = QString::fromLatin1(unbrokenLine(chars));
        QElapsedTimer t;
        t.start();
        ScriptCommands::setMemoText(memo, text);
        memo->viewport()->repaint();
        QApplication::processEvents();
        std::printf("  (wrapped at word boundaries instead: %lld characters %7.1f ms)\n", static_cast<long long>(chars),
                    double(t.nsecsElapsed()) / 1e6);
    }
}

void bigFileFigures()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.txt"));
    // Decimal megabytes, unlike the other amounts: 200,000,000 bytes are about 190.7 MiB.
    constexpr qsizetype size = 200 * 1000 * 1000;
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return;
        const QByteArray piece = sendLines(16 * MiB, "\r\n", false).toLatin1();
        // Ends the piece at a line end, so that repeated copies join without a broken line between
        // them.
        const QByteArray whole = piece.left(piece.lastIndexOf('\n') + 1);
        for (qsizetype done = 0; done < size;) {
            // The last copy is shortened to what is left, which makes the file exactly `size`
            // bytes long; its last line may therefore be incomplete.
            const qsizetype n = std::min(size - done, whole.size());
            f.write(whole.constData(), n);
            done += n;
        }
    }
    std::printf("memo, 200 MB ISO-8859-1 file with CR LF, loaded in steps (goal: the window answers throughout)\n");
    Memo m;
    // Read once the window is up, so the difference printed below leaves out the memory of the
    // empty memo and its window.
    const long rss0 = rssKiB();
    const LoadFigures load = timedLoad(m, file);
    std::printf("  load and paint %8.1f ms, longest without events %6.1f ms  (%s, %d lines, memory +%ld MiB)\n",
                load.ms, load.longestGapMs, load.loaded ? "loaded" : "NOT LOADED", m.memo->blockCount(),
                (rssKiB() - rss0) / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before the first Memo, since Qt widgets can't be created without it.
    QApplication app(argc, argv);
    codecFigures();
    memoFigures();
    longLineFigures();
    bigFileFigures();
    return 0;
}
