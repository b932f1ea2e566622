/*
 * Takes transfers from the caller and gets them into a file on a second thread. add() filters them
 * and packs them into the pieces of a queue under the lock; run() swaps the whole queue out under
 * the same lock, renders and writes it without holding it, and hands emptied pieces back through a
 * spare list. The first error sets a flag that makes add() return early and run() discard what it
 * still receives. start() sets the descriptor and format before the thread exists, and stop()
 * joins the thread before the file is closed.
 */
#include "traffic_capture.h"

#include "time_format.h"
#include "traffic_lines.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tarvel {

namespace {

// The writer wakes at least this often, and at once when this much waits.
constexpr auto cWriteInterval = std::chrono::milliseconds(100);
constexpr std::size_t cWakeAt = std::size_t(1) << 20;
// The queue's pieces; a larger transfer gets one of its own size.
constexpr std::size_t cPiece = std::size_t(1) << 20;
// Up to 8 MiB of written-out pieces is kept for reuse; the rest is freed.
constexpr std::size_t cSparePieces = 8;
constexpr auto cSyncInterval = std::chrono::seconds(1);

QString errorText(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

void appendRaw(std::vector<char>& q, const void* p, std::size_t n)
{
    const auto* c = static_cast<const char*>(p);
    q.insert(q.end(), c, c + n);
}

} // namespace

TrafficCapture::Format TrafficCapture::formatFor(const QString& path)
{
    return path.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive) ? Format::Raw : Format::Log;
}

TrafficCapture::TrafficCapture(QObject* parent) : QObject(parent) {}

TrafficCapture::~TrafficCapture()
{
    // Destroying a std::thread that is still joinable ends the program, so the writer is joined
    // first.
    stop();
}

QString TrafficCapture::start(const QString& path, Format format)
{
    stop();
    // A file size limit makes a write fail with its error rather than end
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const int f = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f < 0)
        return QStringLiteral("Cannot capture to %1: %2").arg(path, errorText(errno));
    fd = f;
    file = path;
    fmt = format;
    written = 0;
    broken = false;
    stopping = false;
    queue.clear();
    queued = 0;
    // Started last, because run() reads the descriptor and the format without the lock.
    worker = std::thread([this] { run(); });
    return {};
}

void TrafficCapture::add(const TrafficRecord::Transfer& t)
{
    if (!running() || broken.load(std::memory_order_relaxed))
        return;
    if (fmt == Format::Raw && !t.in())
        return;
    if (fmt == Format::Log && !t.has(TrafficRecord::HasRowLine))
        return;
    bool wakeNow = false;
    bool overflow = false;
    {
        const std::lock_guard<std::mutex> g(lock);
        // Tested before the copy, so the transfer that crosses the limit is still queued and the
        // next one fails the capture.
        if (queued > cMaxBacklog) {
            overflow = true;
        } else if (fmt == Format::Raw) {
            appendRaw(roomFor(t.length), t.data, t.length);
            queued += t.length;
        } else {
            // render() reads this layout back: header, bytes, then the wide characters. With a
            // 24-byte header, 10 characters with wide text take 24 + 10 + 20 = 54 bytes. render()
            // goes by the Wide flag, so that flag has to agree with t.wide.
            const QueuedTransfer h{t.time, t.length, t.flags};
            const std::size_t wideSize = t.wide ? t.length * sizeof(char16_t) : 0;
            std::vector<char>& piece = roomFor(sizeof h + t.length + wideSize);
            appendRaw(piece, &h, sizeof h);
            appendRaw(piece, t.data, t.length);
            if (t.wide)
                appendRaw(piece, t.wide, wideSize);
            queued += sizeof h + t.length + wideSize;
        }
        wakeNow = queued >= cWakeAt;
    }
    if (overflow) {
        // Reported after the lock is released: a directly connected slot may call stop(), which
        // takes the same lock.
        fail(QStringLiteral("the disk does not keep up"));
        return;
    }
    if (wakeNow)
        wake.notify_one();
}

// The caller holds the lock. A piece with 576 bytes left is not used for a transfer needing 600; a
// new piece is begun, so an append never outgrows the reserved capacity.
std::vector<char>& TrafficCapture::roomFor(std::size_t size)
{
    if (queue.empty() || queue.back().capacity() - queue.back().size() < size) {
        if (!spare.empty() && size <= cPiece) {
            queue.push_back(std::move(spare.front()));
            spare.pop_front();
        } else {
            queue.emplace_back();
            queue.back().reserve(std::max(cPiece, size));
        }
    }
    return queue.back();
}

void TrafficCapture::stop()
{
    if (!running())
        return;
    {
        const std::lock_guard<std::mutex> g(lock);
        // Set under the lock, so the writer can't miss it between testing its condition and going
        // to sleep.
        stopping = true;
    }
    wake.notify_one();
    // The writer drains the queue and syncs before it ends, using fd until then.
    worker.join();
    ::close(fd);
    fd = -1;
    queue.clear();
    spare.clear();
    queued = 0;
}

void TrafficCapture::fail(const QString& reason)
{
    // Both add() and the writer can get here; the exchange lets only the first of them emit.
    if (!broken.exchange(true))
        emit failed(reason);
}

bool TrafficCapture::writeOut(const char* bytes, std::size_t size)
{
    // write() may take only part: of 1000 bytes it may take 600, and the next round offers the
    // remaining 400.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing and says nothing: the file is full.
            fail(errorText(n < 0 ? errno : ENOSPC));
            return false;
        }
        written.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

void TrafficCapture::render(const std::vector<char>& queued, AbsoluteTimeFormatter& times, std::string& out)
{
    std::u16string wide;
    for (std::size_t at = 0; at < queued.size();) {
        QueuedTransfer h;
        // Copied out because a header following an odd number of bytes is not aligned for direct
        // access.
        std::memcpy(&h, queued.data() + at, sizeof h);
        at += sizeof h;
        TrafficRecord::Transfer t;
        t.data = reinterpret_cast<const std::uint8_t*>(queued.data() + at);
        t.length = h.length;
        t.flags = h.flags;
        t.time = h.time;
        at += h.length;
        if (t.has(TrafficRecord::Wide)) {
            wide.resize(h.length);
            std::memcpy(wide.data(), queued.data() + at, h.length * sizeof(char16_t));
            t.wide = wide.data();
            at += h.length * sizeof(char16_t);
        }
        times.append(t.time, out);
        appendRowLine(t, out);
        out.append("\r\n", 2);
    }
}

void TrafficCapture::run()
{
    std::deque<std::vector<char>> work;
    std::string text;
    AbsoluteTimeFormatter times; // of this thread
    auto lastSync = std::chrono::steady_clock::now();
    bool unsynced = false;
    for (bool last = false; !last;) {
        {
            std::unique_lock<std::mutex> g(lock);
            // The pieces written last time may be filled again.
            for (std::vector<char>& piece : work) {
                // Done under the lock, since add() takes from the spare list. Oversized pieces are
                // let go, so one huge transfer does not keep its memory.
                if (spare.size() < cSparePieces && piece.capacity() == cPiece) {
                    piece.clear();
                    spare.push_back(std::move(piece));
                }
            }
            work.clear();
            // On a timeout the loop goes on whatever the condition says, which is how small
            // amounts reach the file.
            wake.wait_for(g, cWriteInterval, [this] { return stopping || queued >= cWakeAt; });
            work.swap(queue);
            queued = 0;
            // Read under the same lock as the swap, so the last batch holds everything queued
            // before stop() set the flag.
            last = stopping;
        }
        for (const std::vector<char>& piece : work) {
            if (piece.empty() || broken)
                continue;
            bool ok;
            if (fmt == Format::Raw) {
                ok = writeOut(piece.data(), piece.size());
            } else {
                text.clear();
                render(piece, times, text);
                ok = writeOut(text.data(), text.size());
            }
            unsynced = unsynced || ok;
        }
        const auto now = std::chrono::steady_clock::now();
        // A batch written 0.3 s after the last sync stays marked unsynced, and a later pass syncs
        // it once the second is over, even if that pass wrote nothing. The last pass doesn't wait
        // for the interval.
        if (unsynced && !broken && (last || now - lastSync >= cSyncInterval)) {
            if (::fdatasync(fd) != 0)
                fail(errorText(errno));
            unsynced = false;
            lastSync = now;
        }
    }
}

} // namespace tarvel
