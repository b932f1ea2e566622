#include "port_list_sync.h"

namespace tarvel {

std::vector<PortListEdit> portListEdits(const QList<PortEntry>& shown, const QList<PortEntry>& wanted)
{
    // The longest run of shown entries that the wanted list holds in the same
    // order (by device path) stays; everything else is removed or inserted.
    const qsizetype n = shown.size();
    const qsizetype m = wanted.size();
    std::vector<std::vector<int>> common(std::size_t(n + 1), std::vector<int>(std::size_t(m + 1), 0));
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            common[std::size_t(i)][std::size_t(j)] = shown[i].path == wanted[j].path
                ? common[std::size_t(i + 1)][std::size_t(j + 1)] + 1
                : std::max(common[std::size_t(i + 1)][std::size_t(j)], common[std::size_t(i)][std::size_t(j + 1)]);
    std::vector<bool> keepShown(std::size_t(n), false);
    std::vector<qsizetype> shownRowOf(std::size_t(m), -1); // the shown row that a wanted entry keeps
    for (qsizetype i = 0, j = 0; i < n && j < m;) {
        if (shown[i].path == wanted[j].path) {
            keepShown[std::size_t(i)] = true;
            shownRowOf[std::size_t(j)] = i;
            ++i;
            ++j;
        } else if (common[std::size_t(i + 1)][std::size_t(j)] >= common[std::size_t(i)][std::size_t(j + 1)]) {
            ++i;
        } else {
            ++j;
        }
    }

    std::vector<PortListEdit> edits;
    // From the bottom up, so that the rows above stay where they are.
    for (qsizetype i = n - 1; i >= 0; --i)
        if (!keepShown[std::size_t(i)])
            edits.push_back({PortListEdit::Kind::Remove, int(i), shown[i]});
    // What stays is in wanted order now; inserted from the top down, every
    // other entry lands on its row of the wanted list.
    for (qsizetype j = 0; j < m; ++j) {
        const qsizetype i = shownRowOf[std::size_t(j)];
        if (i < 0)
            edits.push_back({PortListEdit::Kind::Insert, int(j), wanted[j]});
        else if (shown[i].text != wanted[j].text)
            edits.push_back({PortListEdit::Kind::SetText, int(j), wanted[j]});
    }
    return edits;
}

} // namespace tarvel
