// Capturing to a file: what each format writes, that it reaches the file
// while the capture runs, and what a file that can't take more keeps.
#include "traffic/traffic_capture.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_record.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using namespace tarvel;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits (yielding) until `done` holds or `ms` have passed.
bool within(int ms, const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct Traffic {
    MonitorState st;
    TrafficRecord rec;
    RowLines rows{rec};
    TrafficCapture capture;

    void feed(const std::u16string& s, bool in, std::int64_t time, bool readCR = false, bool suppress = true)
    {
        st.bReadCR = readCR;
        st.bSuppressCRLF = suppress;
        rec.append(s, in, st, time);
        capture.add(rec.transfer(rec.transferCount() - 1));
    }
    // The row view's lines as it shows them with the time of day, and CR
    // LF: what a log capture holds.
    QByteArray logOfRows()
    {
        rows.setTimestamps(Timestamps::Absolute);
        std::string all;
        for (std::uint64_t m = 0; m < rows.lineCount(); ++m)
            all += rows.lineText(m) + "\r\n";
        rows.setTimestamps(Timestamps::Off);
        return QByteArray::fromStdString(all);
    }
};

std::u16string bytes(const char* s, std::size_t n)
{
    std::u16string t;
    for (std::size_t i = 0; i < n; ++i)
        t.push_back(char16_t(std::uint8_t(s[i])));
    return t;
}

// A mix of what the views render differently: control bytes, CR/LF hidden or
// shown, a transfer that shows nothing, characters above 255 sent, a byte
// above 127 received, a line collected until CR.
void feedMix(Traffic& t)
{
    const std::int64_t at = 1'700'000'000'000'000;
    t.feed(u"hello\r\n", true, at);
    t.feed(u"AT[$0D]\u0141x", false, at + 1500);
    t.feed(u"\r\n", true, at + 2000);                  // hidden: no row line
    t.feed(bytes("\x00\x06\xff\x7f b", 6), true, at + 3'000'000);
    t.feed(u"tab\there\r", true, at + 3'000'001, true); // read until CR: the CR is dropped
    t.feed(u"keep\r\n", true, at + 4'000'000, false, false);
    t.feed(u"", false, at + 5'000'000);
}

} // namespace

TEST(TrafficCapture, EachFormatWritesWhatItIsMeantTo)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::function<QByteArray(Traffic&)> expected;
    };
    const Case cases[] = {
        {"c.bin",
         [](Traffic&) {
             return QByteArray("hello\r\n\r\n") + QByteArray("\x00\x06\xff\x7f b", 6) + "tab\there\r" + "keep\r\n";
         }},
        {"c.LOG", [](Traffic& t) { return t.logOfRows(); }},
        {"c.txt", [](Traffic& t) { return t.logOfRows(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        Traffic t;
        // Traffic before the start is not captured.
        t.feed(u"before", true, 1);
        ASSERT_EQ(t.capture.start(path, TrafficCapture::formatFor(path)), QString());
        feedMix(t);
        t.capture.stop();
        EXPECT_FALSE(t.capture.running());
        const QByteArray got = fileBytes(path);
        QByteArray want = c.expected(t);
        if (TrafficCapture::formatFor(path) == TrafficCapture::Format::Log) {
            // The line of the transfer before the start is not in the file.
            want = want.mid(want.indexOf("\r\n") + 2);
            EXPECT_EQ(got.count("\r\n"), 6) << got.toStdString(); // one line per row line
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(t.capture.bytesWritten(), std::uint64_t(got.size()));
        // Traffic after the stop is not captured either.
        t.feed(u"after", true, 9'000'000'000'000'000);
        EXPECT_EQ(fileBytes(path), got);
    }
}

TEST(TrafficCapture, WhatComesIsInTheFileWhileTheCaptureRuns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("running.bin"));
    Traffic t;
    ASSERT_EQ(t.capture.start(path, TrafficCapture::Format::Raw), QString());
    t.feed(u"first", true, 1);
    EXPECT_TRUE(within(1000, [&] { return fileBytes(path) == "first"; })) << fileBytes(path).toStdString();
    t.feed(u"second", true, 2);
    EXPECT_TRUE(within(1000, [&] { return fileBytes(path) == "firstsecond"; })) << fileBytes(path).toStdString();
    EXPECT_TRUE(t.capture.running());
}

TEST(TrafficCapture, AFileThatCannotBeMadeStartsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/c.log"));
    TrafficCapture c;
    EXPECT_EQ(c.start(path, TrafficCapture::Format::Log),
              QStringLiteral("Cannot capture to ") + path + QStringLiteral(": No such file or directory"));
    EXPECT_FALSE(c.running());
}

// A file size limit stands in for a full disk: writes beyond it fail.
TEST(TrafficCapture, AFullFileStopsTheCaptureAndKeepsWhatWasWritten)
{
    constexpr rlim_t cLimit = 100'000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.bin"));
    Traffic t;
    std::mutex m;
    std::condition_variable cv;
    QString reason;
    int failures = 0;
    QObject::connect(&t.capture, &TrafficCapture::failed, [&](const QString& why) {
        const std::lock_guard<std::mutex> g(m);
        reason = why;
        ++failures;
        cv.notify_all();
    });
    ASSERT_EQ(t.capture.start(path, TrafficCapture::Format::Raw), QString());

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = cLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QByteArray sent;
    for (int i = 0; i < 1000; ++i) {
        QByteArray chunk(256, char('a' + i % 26));
        chunk[0] = char(i & 0xFF);
        sent += chunk;
        t.feed(bytes(chunk.constData(), std::size_t(chunk.size())), true, i);
    }
    {
        std::unique_lock<std::mutex> g(m);
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return failures > 0; })) << "the capture never failed";
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(reason, QStringLiteral("File too large"));
    EXPECT_EQ(t.capture.bytesWritten(), cLimit);
    // More traffic is taken without complaint and written nowhere.
    t.feed(u"more", true, 5000);
    t.capture.stop();
    EXPECT_EQ(failures, 1);
    const QByteArray kept = fileBytes(path);
    EXPECT_EQ(kept.size(), qsizetype(cLimit));
    EXPECT_EQ(kept, sent.left(qsizetype(cLimit)));
    // The record has all of it.
    EXPECT_EQ(t.rec.transferCount(), 1001u);
}
