/*
 * Moves whole TX files between disk and memory and leaves the meaning of the bytes to the codec. A
 * load gathers all the raw bytes before it decodes them, and a save encodes the whole text before
 * it opens its target. Outcomes travel in the return values; what a reader shares with another
 * thread sits in the atomics of the progress object.
 */
#include "script/tx_file.h"

#include "common/native_file.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <sys/stat.h>

namespace tarvel {

namespace {

QString shown(const QString& fileName) { return QDir::toNativeSeparators(fileName); }

QString loadError(const QString& fileName, const QString& reason)
{
    // Both values go in through one arg call, so a "%2" inside the file name stays text and is not
    // replaced by the reason.
    return QStringLiteral("Could not load \"%1\": %2.").arg(shown(fileName), reason);
}

} // namespace

TxLoad readTxFile(const QString& fileName, TxReadProgress* progress)
{
    TxLoad r;
    QFile file;
    QString reason;
    if (!openRegularFile(fileName, file, reason)) {
        r.error = loadError(fileName, reason);
        return r;
    }
    // In pieces, so that a reader in another thread can say how far it got
    // and stop when asked.
    constexpr qint64 cPiece = qint64(4) << 20;
    QByteArray bytes;
    bytes.reserve(qsizetype(std::max<qint64>(file.size(), 0)));
    for (;;) {
        // Asked before each read, the first included, so an early request ends the load before
        // anything is read. The bytes gathered so far are dropped.
        if (progress && progress->cancel.load()) {
            r.cancelled = true;
            return r;
        }
        const qsizetype done = bytes.size();
        // The buffer grows by a whole piece and then shrinks to what arrived: with 4 MiB held and
        // 1000 bytes read, it goes to 8 MiB and back to 4 MiB plus 1000. A failed read counts as 0
        // bytes here, which keeps the size valid.
        bytes.resize(done + qsizetype(cPiece));
        const qint64 n = file.read(bytes.data() + done, cPiece);
        bytes.resize(done + qsizetype(std::max<qint64>(n, 0)));
        if (n < 0) {
            r.error = loadError(fileName, file.errorString());
            return r;
        }
        if (n == 0)
            break;
        if (progress)
            progress->bytesRead.store(bytes.size());
    }
    file.close();
    r.decoded = decodeTxFile(bytes);
    switch (r.decoded.status) {
    case TxDecoded::Status::Ok:
        r.ok = true;
        break;
    case TxDecoded::Status::InvalidUtf8:
        r.error = loadError(fileName, QStringLiteral("it starts with the UTF-8 byte-order mark but is not valid UTF-8"));
        break;
    case TxDecoded::Status::OddUtf16:
        r.error = loadError(fileName, QStringLiteral("it starts with a UTF-16 byte-order mark but holds an odd number of bytes"));
        break;
    }
    return r;
}

qint64 txFileSize(const QString& fileName)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file gives the size of its target.
    if (::stat(nativeFileName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

QString writeTxFile(const QString& fileName, QStringView text, TxEncoding encoding)
{
    const QByteArray bytes = encodeTxFile(text, encoding);
    NativeSaveFile file(fileName);
    auto failed = [&](const QString& reason) {
        file.cancel();
        return QStringLiteral("Could not save \"%1\": %2.").arg(shown(fileName), reason);
    };
    // Unbuffered, until all is out: the write that cannot go on (a full disk,
    // a file size limit) reports why.
    if (!file.open())
        return failed(file.errorString());
    QFile& out = file.device();
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered, so the next one starts at the first byte not
        // yet taken. A result of 0 has to count as failure, or the loop would not end.
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return failed(out.errorString());
        done += qsizetype(n);
    }
    if (!file.commit())
        return failed(file.errorString());
    return {};
}

QString txNulMessage(const QString& fileName, qsizetype line)
{
    return QStringLiteral("\"%1\" holds a NUL character in line %2. The text from that point on was not loaded.")
        .arg(shown(fileName))
        .arg(line);
}

} // namespace tarvel
