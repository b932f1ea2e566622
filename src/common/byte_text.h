#pragma once
// Byte text: data bytes carried as text, one char16_t per byte, the character's
// code equal to the byte's value (0-255). Outgoing text may also hold characters
// above 255 that the user typed; the port gets their low 8 bits.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel {

using ByteText = std::u16string;
using ByteTextView = std::u16string_view;

// Each byte widened to the character of the same code.
ByteText bytesToText(const char* data, std::size_t size);
inline ByteText bytesToText(const QByteArray& b) { return bytesToText(b.constData(), std::size_t(b.size())); }

// The low 8 bits of every character.
QByteArray textToBytes(ByteTextView text);

// Conversions at the widget edge; no transcoding, code for code.
inline QString toQString(ByteTextView t) { return QString(reinterpret_cast<const QChar*>(t.data()), qsizetype(t.size())); }
inline ByteText fromQString(const QString& s) { return ByteText(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size())); }

} // namespace tarvel
