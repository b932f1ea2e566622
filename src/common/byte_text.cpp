/*
 * Carries bytes as characters and back without an encoding: the unsigned char cast keeps 0xE9 at
 * U+00E9, not U+FFE9, and U+20AC goes out as 0xAC.
 */
#include "byte_text.h"

namespace tarvel {

ByteText bytesToText(const char* data, std::size_t size)
{
    ByteText t(size, u'\0');
    for (std::size_t i = 0; i < size; ++i)
        t[i] = char16_t(static_cast<unsigned char>(data[i]));
    return t;
}

QByteArray textToBytes(ByteTextView text)
{
    QByteArray b(qsizetype(text.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < text.size(); ++i)
        b[qsizetype(i)] = char(static_cast<unsigned char>(text[i] & 0xFFu));
    return b;
}

} // namespace tarvel
