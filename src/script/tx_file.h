#pragma once
// Loading and saving TX files by name. Each failure comes back as a message for
// the user that names the file and the reason.
#include "script/tx_codec.h"

#include <QString>
#include <QStringView>

#include <atomic>

namespace tarvel {

struct TxLoad {
    bool ok = false;
    bool cancelled = false; // stopped through TxReadProgress::cancel; no error
    TxDecoded decoded;      // valid when ok
    QString error;          // the message when neither ok nor cancelled
};

// Shared with a reader in another thread: how far it got, and a request to
// stop.
struct TxReadProgress {
    std::atomic<qint64> bytesRead{0};
    std::atomic<bool> cancel{false};
};

// Reads and decodes the whole file. Anything but a regular file is refused
// before it is opened. With `progress`, reports the bytes read so far there
// and stops between pieces once asked to.
TxLoad readTxFile(const QString& fileName, TxReadProgress* progress = nullptr);

// The size of the regular file `fileName`, or -1 when it is none or can't be
// looked at (readTxFile then says why).
qint64 txFileSize(const QString& fileName);

// Writes `text` as a TX file in `encoding`. The file is replaced only once all
// of it is written: on failure an existing file of that name is left as it was.
// Returns an empty string on success, else the message.
QString writeTxFile(const QString& fileName, QStringView text, TxEncoding encoding);

// What to tell the user after a load whose text stopped at a NUL in `line`.
QString txNulMessage(const QString& fileName, qsizetype line);

} // namespace tarvel
