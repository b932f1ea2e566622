/*
 * Converts between the macros in memory and an INI file by way of QSettings. Reading first checks
 * the file itself, then takes whichever groups it finds; writing replaces the contents as a whole.
 * Both build the group names with macroKeyName, so a change to those names would make existing
 * files unreadable as macros.
 */
#include "macro_set.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace tarvel {

namespace {

// A value that a hand-edited file holds with unquoted commas reads as a list.
QString textOf(const QVariant& v)
{
    // An unquoted a,b arrives as the list "a", "b" and is joined to "a,b" again; toString() on a
    // list of two gives an empty string.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

} // namespace

QString macroKeyName(int index)
{
    return QStringLiteral("F") + QString::number(index + 1);
}

QString defaultMacroFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tarvel/macros.ini");
}

std::optional<MacroSet> readMacros(const QString& fileName, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<MacroSet> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QFileInfo info(fileName);
    // QSettings takes a missing file for an empty one and reports no error, so these checks supply
    // the exact reason.
    if (!info.exists())
        return fail(QStringLiteral("it does not exist"));
    if (!info.isFile())
        return fail(QStringLiteral("it is not a regular file"));
    if (!info.isReadable())
        return fail(QStringLiteral("it can't be read"));
    const QSettings s(fileName, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return fail(s.status() == QSettings::FormatError ? QStringLiteral("it is not an INI file")
                                                         : QStringLiteral("it can't be read"));
    MacroSet set;
    bool any = false;
    for (int i = 0; i < cMacroCount; ++i) {
        const QString group = macroKeyName(i) + QLatin1Char('/');
        const QString nameKey = group + QStringLiteral("name");
        const QString lineKey = group + QStringLiteral("line");
        // One of the two keys is enough for a macro; the other then reads as empty text.
        if (!s.contains(nameKey) && !s.contains(lineKey))
            continue;
        any = true;
        set[std::size_t(i)] = {textOf(s.value(nameKey)), textOf(s.value(lineKey))};
    }
    if (!any)
        return fail(QStringLiteral("it holds no macros"));
    return set;
}

int writeMacros(const QString& fileName, const MacroSet& macros)
{
    QSettings s(fileName, QSettings::IniFormat);
    // Without this, groups already in the file would survive beside the new ones.
    s.clear();
    for (int i = 0; i < cMacroCount; ++i) {
        const Macro& m = macros[std::size_t(i)];
        s.beginGroup(macroKeyName(i));
        s.setValue(QStringLiteral("name"), m.name);
        s.setValue(QStringLiteral("line"), m.line);
        s.endGroup();
    }
    // Forces the write now, so that the status below covers a failure to write.
    s.sync();
    return int(s.status());
}

} // namespace tarvel
