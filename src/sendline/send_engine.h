#pragma once
// Sending that takes time: one line or a list of lines again and again at a
// fixed period, a list of lines once in order, or a file's bytes in pieces the
// port takes; each paced by a delay after every byte and after every line, for
// devices that drop bytes without flow control. Everything goes out through
// one write callback (the window's WriteData), so that each write is one
// outgoing transfer in the views. One job runs at a time. While none runs, the
// engine has no timer running and does nothing.
//
// Repeating is scheduled against the monotonic clock: the n-th send is due at
// start + n * period, whatever the sends before it took, and none goes before
// its time. A due time that passes while the event loop is busy, or while
// earlier bytes still wait to go out, is skipped rather than made up in a
// burst.
//
// A pacing delay counts from the moment the bytes that it follows have been
// handed to the device (not from the write that queued them), so the gap on
// the line is never shorter than the delay, however long the queue took.
#include "common/byte_text.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace tarvel {

struct SendPacing {
    static constexpr int cMaxByteDelayMs = 1000;
    static constexpr int cMaxLineDelayMs = 10000;
    int byteDelayMs = 0; // after each byte (0: bytes go out together)
    int lineDelayMs = 0; // after each line; in a file, after each line feed
    friend bool operator==(const SendPacing&, const SendPacing&) = default;
};

// What the engine sends through.
struct SendTarget {
    // Queues `bytes` for the port as one outgoing transfer (WriteData); false
    // when the port took none of it (the callee reports why).
    std::function<bool(const ByteText& bytes)> write;
    // Bytes given to write() that have not been handed to the device yet;
    // -1 when there is no device to ask.
    std::function<qint64()> queued;
    // Drops every byte that write() took and that has not gone out, the
    // device's own output buffer included. Returns how many of those that
    // write() took were dropped. May be empty: nothing is dropped then.
    std::function<qint64()> discard;
};

class SendEngine : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    enum class Job : std::uint8_t { None, Repeat, SendAll, File };
    enum class End : std::uint8_t {
        Done,         // every line, or the whole file, went out
        Stopped,      // stop(): what was queued still goes out
        Cancelled,    // cancel(): what was queued has been dropped
        PortClosed,   // portClosed(): Disconnect, another selection, the device lost
        WriteRefused, // the port took nothing; the write callback has said why
        ReadFailed,   // the file could not be read on
    };
    struct Result {
        Job job = Job::None;
        End end = End::Done;
        qint64 bytesOut = 0;  // bytes that went out to the device
        qint64 total = 0;     // a file's size; for lines the bytes handed to write()
        qint64 dropped = 0;   // queued bytes dropped by cancel()
        qint64 elapsedMs = 0; // from the start of the job
        QString error;        // for ReadFailed
    };

    // A file goes out in pieces of at most this many bytes, each one write.
    static constexpr qint64 cPieceSize = 4096;
    // A file's next piece waits while this many bytes still wait to go out.
    static constexpr qint64 cFileQueueLimit = 256 * 1024;
    // The next line of "send all" waits while this many bytes wait.
    static constexpr qint64 cLineQueueLimit = 64 * 1024;
    // Periods of repeating, in milliseconds: 1 ms to one hour.
    static constexpr int cMinPeriodMs = 1;
    static constexpr int cMaxPeriodMs = 3600 * 1000;
    // While a job waits for the device to take bytes and no bytesWentOut()
    // comes, it looks again after this long.
    static constexpr int cRoomPollMs = 5;
    // At most this many bytes are written in one turn of the event loop,
    // however fast the device takes them, so the window goes on meanwhile.
    static constexpr qint64 cTurnBytes = 64 * 1024;
    // progress() comes at most this often, and once at the end.
    static constexpr int cProgressIntervalMs = 100;

    explicit SendEngine(SendTarget target, QObject* parent = nullptr);
    ~SendEngine() override;

    Job job() const { return current; }
    bool busy() const { return current != Job::None; }

    // The delays; a change applies from the next write on.
    void setPacing(const SendPacing& pacing);

    // Sends `lines` in turn, one per period, the first at once, until stopped.
    // False (and nothing starts) while a job runs, for no lines, or for a
    // period outside cMinPeriodMs..cMaxPeriodMs.
    bool startRepeat(std::vector<ByteText> lines, int periodMs);
    // Sends `lines` once, in order. False while a job runs or for no lines.
    bool startSendAll(std::vector<ByteText> lines);
    // Sends the bytes of the file `path` as they are. False while a job runs,
    // or when the file can't be opened or is not a regular file (`error`, if
    // given, says why).
    bool startFile(const QString& path, QString* error = nullptr);

    // A single line (Enter, Send, a macro): written at once, or while a job
    // paces out the bytes of a line, right after that line's last byte. False
    // while a file is being sent (nothing is written), or when the write was
    // refused.
    bool sendLine(const ByteText& bytes);

    // End the running job, if any; each emits finished() once.
    void stop();
    void cancel();
    void portClosed();

    // The device has handed bytes on: a job that waits for room looks again.
    void bytesWentOut();

    // While a file is sent: its size, and the bytes that went out so far.
    qint64 fileSize() const { return fileTotal; }
    qint64 fileBytesOut() const;

    // Whether the engine's timer runs (only while a job waits for a time or
    // for the device).
    bool timerRunning() const { return timer.isActive(); }

signals:
    void started(tarvel::SendEngine::Job job);
    // A file's bytes that went out so far, of `total`.
    void progress(qint64 bytesOut, qint64 total);
    void finished(const tarvel::SendEngine::Result& result);

private:
    // Due: a repeat's turn; Pace: a pacing delay; Out: paced bytes still
    // queued, the delay to start once they are out; Room: the queue is full;
    // Turn: the window's other events first.
    enum class Wait : std::uint8_t { None, Due, Pace, Out, Room, Turn };
    // Where a line job stands: before a line, pacing out its bytes, or past
    // its last byte (its line delay still to come).
    enum class LinePhase : std::uint8_t { Between, Bytes, LineEnd };

    void begin(Job job);
    void finish(End end, const QString& error = {});
    void advance();
    void advanceLines();
    void advanceFile();
    bool writeNow(const ByteText& bytes);
    void flushSingles();
    void waitUntil(Wait why, Clock::time_point due);
    void waitForRoom();
    // Goes on after the events that wait.
    void yieldTurn();
    // Waits `delayMs` from the moment everything written so far is out.
    void paceAfterOut(int delayMs);
    void onTimer();
    qint64 queuedNow();
    void reportProgress(bool force);
    Clock::time_point slotTime(std::int64_t n) const { return startedAt + n * period; }
    std::int64_t slotFrom(Clock::time_point t) const;

    SendTarget target;
    SendPacing pace;
    Job current = Job::None;
    std::uint64_t generation = 0; // changes whenever a job begins or ends
    Clock::time_point startedAt{};
    QTimer timer;
    Wait waiting = Wait::None;
    Clock::time_point dueAt{};
    qint64 lastQueued = 0;
    int pendingDelayMs = 0; // for Wait::Out
    qint64 handed = 0; // bytes given to write() by this job

    // Lines.
    std::vector<ByteText> lines;
    std::size_t lineIndex = 0;
    LinePhase phase = LinePhase::Between;
    std::size_t bytePos = 0; // next byte of the current line while pacing it out
    bool lineDelayDone = false;
    std::chrono::milliseconds period{0};
    std::int64_t slot = 0;
    std::deque<ByteText> singles; // sendLine() while a line is being paced out

    // File.
    QFile file;
    qint64 fileTotal = 0;
    QByteArray buffer; // read ahead, from bufferPos on
    qsizetype bufferPos = 0;
    bool fileAtEnd = false;
    Clock::time_point lastProgress{};
};

} // namespace tarvel
