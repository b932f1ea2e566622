#pragma once
// Capture to a file: every transfer from the start on is written to the file
// as it comes, until the capture is stopped.
//
// - Raw: the bytes received, byte for byte; what was sent is left out.
// - Log: one line per row-view line, each the local time of day of its
//   transfer ("HH:MM:SS.mmm ") and the row view's text ("In: ...",
//   "Out: ..."), followed by CR LF, one byte per character.
//
// The file is written on a thread of its own: add() only copies the transfer
// into a queue and never waits for the disk. What is queued reaches the file
// within a tenth of a second and the disk within a second (fdatasync), so a
// crash or a power loss loses at most the last second. A write that fails (a
// full disk, a file size limit, an I/O error) ends the capture: failed() is
// emitted once with the reason, and the file keeps what was written. So does
// a queue that grows past cMaxBacklog because the disk does not keep up.
#include "time_format.h"
#include "traffic_record.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvel {

class TrafficCapture : public QObject {
    Q_OBJECT
public:
    enum class Format { Raw, Log };

    // At most this many bytes wait in the queue for the disk.
    static constexpr std::size_t cMaxBacklog = std::size_t(64) << 20;

    // The format a file's name asks for: ".bin" (in any letter case) raw,
    // anything else the log.
    static Format formatFor(const QString& path);

    explicit TrafficCapture(QObject* parent = nullptr);
    // Stops a running capture as stop() does.
    ~TrafficCapture() override;

    // Creates `path` (replacing a file of that name) and starts writing to
    // it. Returns an empty string, or why the file can't be written (and
    // nothing starts). A running capture is stopped first.
    QString start(const QString& path, Format format);

    // Queues transfer `t` for the file (raw: only an incoming one). Does
    // nothing while no capture runs or after it failed.
    void add(const TrafficRecord::Transfer& t);

    // Writes out what is queued, syncs and closes the file. Nothing when no
    // capture runs.
    void stop();

    bool running() const { return worker.joinable(); }
    const QString& path() const { return file; }
    Format format() const { return fmt; }
    // Bytes in the file so far.
    std::uint64_t bytesWritten() const { return written.load(std::memory_order_relaxed); }

signals:
    // Writing failed with `reason`; the capture writes nothing more. Emitted
    // from the writing thread: connections to objects of the window's thread
    // are queued. The capture still counts as running until stop().
    void failed(const QString& reason);

private:
    // How a transfer waits in the queue of a log capture: this header, its
    // bytes, and its characters in full when it has any above 255.
    struct QueuedTransfer {
        std::int64_t time;
        std::uint64_t length;
        std::uint16_t flags;
    };

    void run();
    // Writes `bytes` to the file; false when that failed (failed() is emitted).
    bool writeOut(const char* bytes, std::size_t size);
    // Renders the queued transfers of a log capture into `out`.
    static void render(const std::vector<char>& queued, AbsoluteTimeFormatter& times, std::string& out);
    // Room at the queue's end for `size` more bytes, in one piece.
    std::vector<char>& roomFor(std::size_t size);
    void fail(const QString& reason);

    QString file;
    Format fmt = Format::Log;
    int fd = -1;
    std::thread worker;
    std::mutex lock;
    std::condition_variable wake;
    // What waits for the file, in pieces that never move once filled (a
    // transfer's part lies in one of them), and pieces written out that
    // wait to be used again; guarded by `lock`.
    std::deque<std::vector<char>> queue;
    std::deque<std::vector<char>> spare;
    std::size_t queued = 0;
    bool stopping = false;   // guarded by `lock`
    std::atomic<bool> broken{false};
    std::atomic<std::uint64_t> written{0};
};

} // namespace tarvel
