#pragma once
// TX files: the input memo's text as a plain text file, one send line per line.
//
// Reading: the encoding comes from the file's byte-order mark (EF BB BF UTF-8,
// FF FE UTF-16 little-endian, FE FF UTF-16 big-endian); a file without one is
// ISO-8859-1, so each of its bytes is the character of the same code. CR LF,
// a lone CR and a lone LF are each one line break; the text ends at its first
// NUL. Writing: the mark of the encoding (none for ISO-8859-1), then the text
// with every line break as CR LF. A text ends with a line break exactly when
// the file did, so decode and encode round-trip a file whose breaks are CR LF.
//
// In decoded text, and in the text given to encodeTxFile, a line break is '\n'
// (a CR or CR LF in text to encode is taken as one break too).
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>

namespace tarvel {

enum class TxEncoding : std::uint8_t { Latin1, Utf8, Utf16LE, Utf16BE };

// The mark written before the text; empty for Latin1.
QByteArrayView txByteOrderMark(TxEncoding encoding);

// The encoding that a file starting with `bytes` is read in, and how many of
// those bytes are its mark (0 for a file without one).
struct TxMark {
    TxEncoding encoding = TxEncoding::Latin1;
    qsizetype length = 0;
};
TxMark detectTxMark(QByteArrayView bytes);

struct TxDecoded {
    enum class Status : std::uint8_t {
        Ok,
        InvalidUtf8,   // the UTF-8 mark, then bytes that are not UTF-8
        OddUtf16,      // a UTF-16 mark, then an odd number of bytes
    };
    Status status = Status::Ok;
    TxEncoding encoding = TxEncoding::Latin1;
    QString text;            // line breaks as '\n'; empty unless status is Ok
    qsizetype nulLine = 0;   // 1-based line that held the first NUL; 0 if none
};

// The text of a whole TX file.
TxDecoded decodeTxFile(QByteArrayView bytes);

// The bytes of a TX file holding `text`. Characters that ISO-8859-1 lacks are
// written as '?'.
QByteArray encodeTxFile(QStringView text, TxEncoding encoding);

// Replaces CR LF and lone CR by '\n' in place; a lone LF stays. LF CR is two
// breaks.
void normalizeLineBreaks(QString& text);

// The length of the longest line of `text`, whose lines end at '\n'.
qsizetype longestLineLength(QStringView text);

} // namespace tarvel
