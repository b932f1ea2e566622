/*
 * Runs one sending job at a time, a repeat, a list of lines or a file, and hands its bytes to the
 * target at the set pace. A start call fills in the job's state, then begin() announces it and
 * advance() writes until something has to be waited for. The reason is kept in `waiting` and the
 * single timer is armed; onTimer() or bytesWentOut() picks the job up again from the saved state.
 * Jobs end through finish(). Since writes and signals can re-enter the engine, `generation`
 * changes at each begin and end, and code that calls out compares it before going on.
 */
#include "send_engine.h"

#include "common/native_file.h"

#include <algorithm>
#include <utility>

namespace tarvel {

namespace {

// A file is read ahead in blocks of this size; pieces are cut from them.
constexpr qint64 cReadBlock = 16 * SendEngine::cPieceSize;

std::chrono::milliseconds ms(int n)
{
    return std::chrono::milliseconds(n);
}

} // namespace

SendEngine::SendEngine(SendTarget t, QObject* parent) : QObject(parent), target(std::move(t))
{
    timer.setObjectName(QStringLiteral("sendEngineTimer"));
    // Single shot, so a step that returns in mid-job must first arm the next wait, or the job
    // stands still. Precise, because Qt's default coarse timers may be off by about 5 percent.
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &SendEngine::onTimer);
}

SendEngine::~SendEngine() = default;

// Out-of-range delays are clamped, not refused. The job loops read the pacing at each step, so a
// change also takes effect in a running job.
void SendEngine::setPacing(const SendPacing& p)
{
    pace.byteDelayMs = std::clamp(p.byteDelayMs, 0, SendPacing::cMaxByteDelayMs);
    pace.lineDelayMs = std::clamp(p.lineDelayMs, 0, SendPacing::cMaxLineDelayMs);
}

void SendEngine::begin(Job job)
{
    current = job;
    ++generation;
    startedAt = Clock::now();
    handed = 0;
    // Forgets the last job's queue reading, which would otherwise distort this job's count of
    // bytes out.
    lastQueued = 0;
    waiting = Wait::None;
    emit started(job);
}

bool SendEngine::startRepeat(std::vector<ByteText> toSend, int periodMs)
{
    if (busy() || toSend.empty() || periodMs < cMinPeriodMs || periodMs > cMaxPeriodMs)
        return false;
    lines = std::move(toSend);
    lineIndex = 0;
    // The job's state must be complete before begin(), since slots on started() run inside it.
    // Slot 0 is the start itself, so the first line is due at once.
    phase = LinePhase::Between;
    period = ms(periodMs);
    slot = 0;
    begin(Job::Repeat);
    advance();
    return true;
}

bool SendEngine::startSendAll(std::vector<ByteText> toSend)
{
    if (busy() || toSend.empty())
        return false;
    lines = std::move(toSend);
    lineIndex = 0;
    phase = LinePhase::Between;
    begin(Job::SendAll);
    advance();
    return true;
}

bool SendEngine::startFile(const QString& path, QString* error)
{
    if (busy())
        return false;
    // The file is opened before begin(), so a failure leaves the engine idle and emits no
    // started(). `error` is filled in only for that failure, not when a job is already running.
    QString why;
    if (!openRegularFile(path, file, why)) {
        if (error)
            *error = why;
        return false;
    }
    fileTotal = file.size();
    buffer.clear();
    bufferPos = 0;
    fileAtEnd = false;
    begin(Job::File);
    lastProgress = startedAt;
    emit progress(0, fileTotal);
    advance();
    return true;
}

bool SendEngine::sendLine(const ByteText& bytes)
{
    if (current == Job::File)
        return false;
    // In the Bytes phase a line may be half out, and writing now would land in its middle. The
    // single line is kept for flushSingles(), and true then means accepted, not yet written.
    if (current != Job::None && phase == LinePhase::Bytes) {
        singles.push_back(bytes);
        return true;
    }
    return target.write(bytes);
}

// What the target has already queued still goes out after a stop; cancel() has it discarded.
void SendEngine::stop() { finish(End::Stopped); }

void SendEngine::cancel() { finish(End::Cancelled); }

void SendEngine::portClosed() { finish(End::PortClosed); }

// Ends a wait for the queue early, without the timer. Waits for a due time or a delay are left
// alone, as more bytes going out does not shorten them.
void SendEngine::bytesWentOut()
{
    if (waiting == Wait::Out) {
        timer.stop();
        paceAfterOut(pendingDelayMs);
    } else if (waiting == Wait::Room) {
        timer.stop();
        waiting = Wait::None;
        advance();
    } else if (current == Job::File) {
        queuedNow();
        reportProgress(false);
    }
}

qint64 SendEngine::queuedNow()
{
    const qint64 q = target.queued ? target.queued() : 0;
    // A negative reading means there is no device. The last good one is kept, so after 1000 bytes
    // handed over with 300 last seen queued, finish() can still report 700 out.
    if (q >= 0)
        lastQueued = q;
    return q;
}

qint64 SendEngine::fileBytesOut() const
{
    // The queue may also hold bytes written before the job, so the difference can fall below zero
    // and is cut off there.
    return current == Job::File ? std::max<qint64>(handed - lastQueued, 0) : 0;
}

void SendEngine::reportProgress(bool force)
{
    const Clock::time_point now = Clock::now();
    if (!force && now - lastProgress < ms(cProgressIntervalMs))
        return;
    lastProgress = now;
    emit progress(fileBytesOut(), fileTotal);
}

void SendEngine::finish(End end, const QString& error)
{
    // Makes a second end harmless, for instance when a write closes the port and then also reports
    // failure.
    if (current == Job::None)
        return;
    Result r;
    r.job = current;
    r.end = end;
    r.error = error;
    r.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt).count();
    // After a cancel the target's own count of dropped bytes tells what went out: 1000 handed over
    // and 300 dropped gives 700.
    if (end == End::Cancelled) {
        r.dropped = target.discard ? target.discard() : 0;
        r.bytesOut = std::max<qint64>(handed - r.dropped, 0);
    } else {
        queuedNow();
        r.bytesOut = std::max<qint64>(handed - lastQueued, 0);
    }
    if (current == Job::File && end == End::Done)
        fileTotal = handed; // what the file held when it was read to its end
    r.total = current == Job::File ? fileTotal : handed;
    if (current == Job::File)
        emit progress(r.bytesOut, r.total);

    timer.stop();
    waiting = Wait::None;
    // The engine is idle before the waiting lines are written and finished() is emitted, so a slot
    // can start the next job from there.
    current = Job::None;
    ++generation;
    lines.clear();
    phase = LinePhase::Between;
    file.close();
    buffer.clear();
    bufferPos = 0;
    fileTotal = 0;
    // Single lines asked for while a line was paced out still go when the
    // user stopped the job; not when the port went away.
    std::deque<ByteText> waitingLines = std::exchange(singles, {});
    if (end == End::Stopped || end == End::Done)
        for (const ByteText& b : waitingLines)
            target.write(b);
    emit finished(r);
}

void SendEngine::waitUntil(Wait why, Clock::time_point due)
{
    waiting = why;
    dueAt = due;
    const auto left = due - Clock::now();
    // Timers count whole milliseconds; rounding up keeps them from coming
    // early, and onTimer() waits again if one does.
    const auto wholeMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // With 2.3 ms left the timer gets 3; a time already past gives 0, which fires on the next pass
    // of the event loop.
    timer.start(int(std::max<std::int64_t>(wholeMs, 0)));
}

void SendEngine::waitForRoom()
{
    waiting = Wait::Room;
    timer.start(cRoomPollMs);
}

// Goes back to the event loop between batches of writes, so that a long job with no delays still
// lets clicks and port signals through.
void SendEngine::yieldTurn()
{
    waiting = Wait::Turn;
    timer.start(0);
}

// The delay counts from the moment the queue is seen empty, not from the write; otherwise a slow
// port would eat up the gap. `pendingDelayMs` carries the delay across the repeated looks.
void SendEngine::paceAfterOut(int delayMs)
{
    if (queuedNow() > 0) {
        // Looked at again when the device says bytes went on, or soon.
        waiting = Wait::Out;
        pendingDelayMs = delayMs;
        timer.start(1);
        return;
    }
    waitUntil(Wait::Pace, Clock::now() + ms(delayMs));
}

void SendEngine::onTimer()
{
    if (waiting == Wait::Out) {
        paceAfterOut(pendingDelayMs);
        return;
    }
    if ((waiting == Wait::Due || waiting == Wait::Pace) && Clock::now() < dueAt) {
        waitUntil(waiting, dueAt);
        return;
    }
    if (waiting == Wait::Room && current == Job::File)
        reportProgress(false);
    waiting = Wait::None;
    advance();
}

void SendEngine::advance()
{
    if (current == Job::File)
        advanceFile();
    else if (current != Job::None)
        advanceLines();
}

// False means that the job is over and its buffers are cleared, so the caller must return at once.
// Bytes count as handed over only once the target took them and the job is still the same.
bool SendEngine::writeNow(const ByteText& bytes)
{
    const std::uint64_t gen = generation;
    if (!target.write(bytes)) {
        if (gen == generation)
            finish(End::WriteRefused);
        return false;
    }
    if (gen != generation)
        return false; // the write ended the job (the port went away meanwhile)
    handed += qint64(bytes.size());
    return true;
}

void SendEngine::flushSingles()
{
    const std::uint64_t gen = generation;
    while (!singles.empty() && gen == generation) {
        // Taken off the queue before the write, which may re-enter and change the queue.
        const ByteText b = std::move(singles.front());
        singles.pop_front();
        target.write(b);
    }
}

std::int64_t SendEngine::slotFrom(Clock::time_point t) const
{
    // The first slot that is not before `t`.
    const auto since = t - startedAt;
    if (since <= Clock::duration::zero())
        return 0;
    // Division rounded up: with a period of 100 ms, 250 ms after the start gives slot 3, and
    // exactly 200 ms gives slot 2.
    return std::int64_t((since + period - Clock::duration(1)) / period);
}

// A state machine that is left at each wait and entered again at the saved phase. A line passes
// from Between, where it waits for its turn, through Bytes to LineEnd.
void SendEngine::advanceLines()
{
    const std::uint64_t gen = generation;
    const qint64 turnStart = handed;
    for (;;) {
        if (gen != generation)
            return;
        if (phase == LinePhase::Between) {
            if (current == Job::SendAll && lineIndex >= lines.size()) {
                finish(End::Done);
                return;
            }
            if (handed - turnStart >= cTurnBytes) {
                yieldTurn();
                return;
            }
            const qint64 q = queuedNow();
            if (current == Job::Repeat) {
                const Clock::time_point now = Clock::now();
                if (now < slotTime(slot)) {
                    waitUntil(Wait::Due, slotTime(slot));
                    return;
                }
                if (q > 0) {
                    // Earlier bytes still wait to go out: this turn is
                    // skipped rather than piled up behind them.
                    slot = std::max(slot + 1, slotFrom(now));
                    waitUntil(Wait::Due, slotTime(slot));
                    return;
                }
            } else if (q >= cLineQueueLimit) {
                waitForRoom();
                return;
            }
            phase = LinePhase::Bytes;
            bytePos = 0;
            lineDelayDone = false;
        }

        // The reference holds only while the job lives, since finish() clears `lines`; hence the
        // return right after a failed write.
        const ByteText& line = lines[lineIndex];
        if (phase == LinePhase::Bytes) {
            if (pace.byteDelayMs == 0 || line.empty()) {
                if (!writeNow(line))
                    return;
                phase = LinePhase::LineEnd;
            } else {
                if (!writeNow(line.substr(bytePos, 1)))
                    return;
                ++bytePos;
                if (bytePos == line.size())
                    phase = LinePhase::LineEnd;
                // The last byte gets its delay too. With 5 ms per byte and 50 per line, "AB" goes
                // out as A, 5 ms, B, 5 ms, then 50 ms before the next line.
                paceAfterOut(pace.byteDelayMs);
                return;
            }
        }

        // LineEnd: every byte of the line is out.
        flushSingles();
        if (gen != generation)
            return;
        if (pace.lineDelayMs > 0 && !lineDelayDone) {
            // Set before the wait, because the loop comes back to this phase afterwards and would
            // otherwise wait again without end.
            lineDelayDone = true;
            paceAfterOut(pace.lineDelayMs);
            return;
        }
        phase = LinePhase::Between;
        ++lineIndex;
        if (current == Job::Repeat) {
            lineIndex %= lines.size();
            // The next turn; turns that passed while this line went out are
            // skipped.
            slot = std::max(slot + 1, slotFrom(Clock::now()));
        }
    }
}

void SendEngine::advanceFile()
{
    const std::uint64_t gen = generation;
    const qint64 turnStart = handed;
    while (gen == generation) {
        if (handed - turnStart >= cTurnBytes) {
            yieldTurn();
            return;
        }
        const qint64 q = queuedNow();
        // Reads on only when the block is used up. A read of 0 bytes marks the end, so a file that
        // grew since it was opened is sent to its present end.
        if (bufferPos == buffer.size() && !fileAtEnd) {
            buffer.resize(cReadBlock);
            const qint64 n = file.read(buffer.data(), cReadBlock);
            if (n < 0) {
                finish(End::ReadFailed, file.errorString());
                return;
            }
            buffer.resize(n);
            bufferPos = 0;
            fileAtEnd = n == 0;
        }
        if (fileAtEnd) {
            // Done once everything has gone out to the device.
            if (q <= 0)
                finish(End::Done);
            else
                waitForRoom();
            return;
        }
        if (q >= cFileQueueLimit) {
            waitForRoom();
            return;
        }

        // A byte delay forces pieces of one byte; otherwise a piece ends at the block's end at the
        // latest.
        qsizetype n = pace.byteDelayMs > 0 ? 1 : std::min<qsizetype>(cPieceSize, buffer.size() - bufferPos);
        bool endsLine = false;
        if (pace.lineDelayMs > 0) {
            const qsizetype lf = buffer.indexOf('\n', bufferPos);
            // Cuts the piece just after the line feed, so the line delay falls between lines: with
            // bufferPos 10 and a line feed at 25, the piece is 16 bytes.
            if (lf >= 0 && lf < bufferPos + n) {
                n = lf - bufferPos + 1;
                endsLine = true;
            }
        }
        if (!writeNow(bytesToText(buffer.constData() + bufferPos, std::size_t(n))))
            return;
        bufferPos += n;
        reportProgress(false);
        // Both delays make one wait here: 5 ms per byte and 50 per line give 55 after a line feed.
        const int delay = pace.byteDelayMs + (endsLine ? pace.lineDelayMs : 0);
        if (delay > 0) {
            paceAfterOut(delay);
            return;
        }
    }
}

} // namespace tarvel
