#pragma once
// Loading and saving TX files by name. Each failure comes back as a message for
// the user that names the file and the reason.
#include "script/tx_codec.h"

#include <QString>
#include <QStringView>

namespace tarvel {

struct TxLoad {
    bool ok = false;
    TxDecoded decoded;   // valid when ok
    QString error;       // the message when !ok
};

// Reads and decodes the whole file.
TxLoad readTxFile(const QString& fileName);

// Writes `text` as a TX file in `encoding`. The file is replaced only once all
// of it is written: on failure an existing file of that name is left as it was.
// Returns an empty string on success, else the message.
QString writeTxFile(const QString& fileName, QStringView text, TxEncoding encoding);

// What to tell the user after a load whose text stopped at a NUL in `line`.
QString txNulMessage(const QString& fileName, qsizetype line);

} // namespace tarvel
