/*
 * Builds a QFont, looking the family up first because QFont accepts names that aren't installed.
 */
#include "program_font.h"

#include <QFontDatabase>

namespace tarvel {

QFont programFont(int pointSize)
{
    QFont f(QStringLiteral("Tahoma"));
    if (!QFontDatabase::hasFamily(f.family()))
        f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSize(pointSize);
    return f;
}

} // namespace tarvel
