#include "selection_mime.h"

#include <QString>

namespace tarvel {

namespace {

const QString cTextPlain = QStringLiteral("text/plain");

} // namespace

SelectionMimeData::SelectionMimeData(const LineSource* source, TextPos start, TextPos stop,
                                     std::shared_ptr<const void> keep)
    : src(source), from(start), to(stop), owner(std::move(keep))
{
}

QStringList SelectionMimeData::formats() const
{
    return {cTextPlain};
}

const QByteArray& SelectionMimeData::text() const
{
    if (!made) {
        std::string t;
        if (src)
            appendText(*src, from, to, t);
        made = QByteArray(t.data(), qsizetype(t.size()));
    }
    return *made;
}

bool SelectionMimeData::settle(std::size_t limit)
{
    if (!src)
        return true;
    if (!made) {
        std::string t;
        if (!appendText(*src, from, to, t, limit)) {
            if (!owner) {
                // Nothing keeps the lines: rather nothing than text from lines that are gone.
                made = QByteArray();
                src = nullptr;
            }
            return false;
        }
        made = QByteArray(t.data(), qsizetype(t.size()));
    }
    src = nullptr;
    owner.reset();
    return true;
}

void SelectionMimeData::drop()
{
    if (!made)
        made = QByteArray();
    src = nullptr;
    owner.reset();
}

QVariant SelectionMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != cTextPlain)
        return {};
    // The lines hold printable ASCII and tabs only: Latin-1 and UTF-8 alike.
    if (type.id() == QMetaType::QString)
        return QString::fromLatin1(text());
    return text();
}

} // namespace tarvel
