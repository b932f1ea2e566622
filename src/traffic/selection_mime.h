#pragma once
// Clipboard data of a view's selection. Its text is made only when a program
// asks for it (a paste), so copying never waits, however large the selection.
#include "wrap_layout.h"

#include <QMimeData>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

namespace tarvel {

class SelectionMimeData : public QMimeData {
public:
    // The text of `src` from `from` to `to`. `owner`, where given, keeps `src`
    // alive for as long as this data lives; without one, `src` must outlive it
    // or be let go of with settle() first.
    SelectionMimeData(const LineSource* src, TextPos from, TextPos to, std::shared_ptr<const void> owner = {});

    QStringList formats() const override;

    // Makes the text now if it is at most `limit` bytes and lets go of the
    // source; returns whether it did. A selection too large for that keeps
    // its source, or, when it has no owner to keep it alive, becomes empty.
    bool settle(std::size_t limit);
    // Whether the text is made and the source let go of.
    bool settled() const { return !src; }
    // The source it still reads from, if any.
    const LineSource* source() const { return src; }
    // The source was emptied: the text that was not made yet is lost.
    void drop();

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    const std::string& text() const;

    // Once the text is made the source is let go of, also from a paste.
    mutable const LineSource* src;
    TextPos from, to;
    mutable std::shared_ptr<const void> owner;
    mutable std::optional<std::string> made;
    std::size_t tooLargeFor = 0; // the largest limit it did not fit, 0 when none
};

} // namespace tarvel
