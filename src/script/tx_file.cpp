#include "script/tx_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tarvel {

namespace {

QString shown(const QString& fileName) { return QDir::toNativeSeparators(fileName); }

QString loadError(const QString& fileName, const QString& reason)
{
    return QStringLiteral("Could not load \"%1\": %2.").arg(shown(fileName), reason);
}

} // namespace

TxLoad readTxFile(const QString& fileName)
{
    TxLoad r;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        r.error = loadError(fileName, file.errorString());
        return r;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        r.error = loadError(fileName, file.errorString());
        return r;
    }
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

QString writeTxFile(const QString& fileName, QStringView text, TxEncoding encoding)
{
    const QByteArray bytes = encodeTxFile(text, encoding);
    QSaveFile file(fileName);
    auto failed = [&] {
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Could not save \"%1\": %2.").arg(shown(fileName), reason);
    };
    // QSaveFile commits after a short write (a full disk, a file size limit),
    // also one made when its buffer is flushed at commit. So write unbuffered,
    // until all is out: the write that cannot go on reports why.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return failed();
        done += qsizetype(n);
    }
    if (file.size() != bytes.size())
        return failed();
    if (!file.commit())
        return QStringLiteral("Could not save \"%1\": %2.").arg(shown(fileName), file.errorString());
    return {};
}

QString txNulMessage(const QString& fileName, qsizetype line)
{
    return QStringLiteral("\"%1\" holds a NUL character in line %2. The text from that point on was not loaded.")
        .arg(shown(fileName))
        .arg(line);
}

} // namespace tarvel
