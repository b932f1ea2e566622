/*
 * Holds either a source still to be read or the finished text. A paste comes in through
 * retrieveData() and makes the text in text(); settle() makes it early within a limit, and drop()
 * gives it up. Each of them that finishes lets go of the source, and later pastes read `made`.
 */
#include "selection_mime.h"

#include <QByteArray>
#include <QString>

#include <algorithm>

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

const std::string& SelectionMimeData::text() const
{
    if (!made) {
        made.emplace();
        if (src)
            appendText(*src, from, to, *made);
        src = nullptr;
        owner.reset();
    }
    return *made;
}

bool SelectionMimeData::settle(std::size_t limit)
{
    if (!src)
        return true;
    if (!made) {
        // A limit that failed before is not tried again: after a failure at 1000, settle(500)
        // returns at once while settle(2000) builds the text.
        if (limit <= tooLargeFor && owner)
            return false;
        std::string t;
        if (!appendText(*src, from, to, t, limit)) {
            tooLargeFor = std::max(tooLargeFor, limit);
            if (!owner) {
                // Nothing keeps the lines: rather nothing than text from lines that are gone.
                made.emplace();
                src = nullptr;
            }
            return false;
        }
        made = std::move(t);
    }
    src = nullptr;
    owner.reset();
    return true;
}

void SelectionMimeData::drop()
{
    // Text already made stays; otherwise an empty one keeps text() from reading the emptied
    // source.
    if (!made)
        made.emplace();
    src = nullptr;
    owner.reset();
}

QVariant SelectionMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != cTextPlain)
        return {};
    // The lines hold printable ASCII and tabs only: Latin-1 and UTF-8 alike.
    const std::string& t = text();
    if (type.id() == QMetaType::QString)
        return QString::fromLatin1(t.data(), qsizetype(t.size()));
    return QByteArray(t.data(), qsizetype(t.size()));
}

} // namespace tarvel
