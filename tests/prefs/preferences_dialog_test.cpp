// The Preferences dialog: a control per option showing its value, OK gives
// what the controls show, Cancel gives nothing.
#include "prefs/preferences_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tarvel;

namespace {

// Runs `edit` while `answer` is handed the dialog once it is up.
std::optional<ProgramOptions> editWith(const ProgramOptions& initial, std::function<void(PreferencesDialog*)> answer)
{
    // Queued before edit is called, because edit blocks in the dialog's own event loop; the timer
    // fires inside that loop, when the dialog is already up.
    QTimer::singleShot(0, [answer] {
        auto* d = qobject_cast<PreferencesDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr) << "no Preferences dialog came up";
        answer(d);
    });
    // Returns once answer has closed the dialog, so each answer has to end with a button or
    // Escape.
    return PreferencesDialog::edit(nullptr, initial);
}

QCheckBox* reconnectBox(PreferencesDialog* d)
{
    // A control's object name is its option's key in the file, which is how the tests find the
    // controls.
    return d->findChild<QCheckBox*>(QStringLiteral("connection/reconnectAutomatically"));
}

// A click where a user clicks a check box: on its box or its text (the box
// may be wider than both, and a click beside them does nothing).
void clickBox(QCheckBox* box)
{
    QStyleOptionButton opt;
    // Gives the style the box's size and state, from which it works out the area that takes
    // clicks.
    opt.initFrom(box);
    QTest::mouseClick(box, Qt::LeftButton, {},
                      box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &opt, box).center());
}

} // namespace

TEST(PreferencesDialog, EveryOptionHasANamedControl)
{
    // Built without being shown; the controls exist as soon as the constructor is done.
    PreferencesDialog d(ProgramOptions{});
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Preferences"));
    for (const OptionField& f : optionFields()) {
        // Any widget type will do here. An option added to optionFields without a control of that
        // name fails at this point.
        QWidget* control = d.findChild<QWidget*>(QLatin1String(f.key));
        ASSERT_NE(control, nullptr) << f.key;
        EXPECT_EQ(control->accessibleName(), QLatin1String(f.label));
    }
    QCheckBox* box = reconnectBox(&d);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Reconnect automatically"));
    EXPECT_TRUE(box->isChecked()) << "on by default";
}

TEST(PreferencesDialog, ShowsTheCurrentValuesAndOkGivesWhatItShows)
{
    ProgramOptions off;
    // Not the default, so an unchecked box shows that the dialog took the values handed in.
    off.reconnectAutomatically = false;
    const auto unchanged = editWith(off, [](PreferencesDialog* d) {
        EXPECT_FALSE(reconnectBox(d)->isChecked());
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(*unchanged, off);

    // Starts from off again; one click must turn the box on and OK must carry that into the
    // result.
    const auto turnedOn = editWith(off, [](PreferencesDialog* d) {
        clickBox(reconnectBox(d));
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(turnedOn.has_value());
    EXPECT_TRUE(turnedOn->reconnectAutomatically);

    ProgramOptions small;
    // 64 differs from the default of 256, so the spin box can't be showing the default by chance.
    small.trafficMemoryMiB = 64;
    const auto larger = editWith(small, [](PreferencesDialog* d) {
        auto* memory = d->findChild<QSpinBox*>(QStringLiteral("traffic/memoryMiB"));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory->value(), 64);
        EXPECT_EQ(memory->suffix(), QStringLiteral(" MiB"));
        memory->setValue(1024);
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(larger.has_value());
    EXPECT_EQ(larger->trafficMemoryMiB, 1024);
}

TEST(PreferencesDialog, CancelGivesNothingWhateverWasChanged)
{
    const auto cancelled = editWith(ProgramOptions{}, [](PreferencesDialog* d) {
        clickBox(reconnectBox(d));
        // Makes sure the click took effect, or the empty result below would prove nothing about
        // dropped changes.
        EXPECT_FALSE(reconnectBox(d)->isChecked());
        d->buttons->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(cancelled.has_value());
    // Escape rejects a QDialog just as its Cancel button does.
    const auto escaped = editWith(ProgramOptions{}, [](PreferencesDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_FALSE(escaped.has_value());
}

// DTR and RTS on open is a choice of "assert" and "leave low"; the break
// length a number of milliseconds that can't leave 10 ms to 5 s.
TEST(PreferencesDialog, TheControlLineOptionsAreAChoiceAndABoundedLength)
{
    ProgramOptions low;
    low.linesOnOpen = 1;
    low.breakMs = 700;
    const auto edited = editWith(low, [](PreferencesDialog* d) {
        auto* onOpen = d->findChild<QComboBox*>(QStringLiteral("lines/onOpen"));
        auto* length = d->findChild<QSpinBox*>(QStringLiteral("lines/breakMs"));
        ASSERT_NE(onOpen, nullptr);
        ASSERT_NE(length, nullptr);
        // The position in the list is the number kept in linesOnOpen, so both the count and the
        // order matter.
        ASSERT_EQ(onOpen->count(), 2);
        EXPECT_EQ(onOpen->itemText(0), QStringLiteral("assert"));
        EXPECT_EQ(onOpen->itemText(1), QStringLiteral("leave low"));
        EXPECT_EQ(onOpen->currentIndex(), 1);
        EXPECT_EQ(length->value(), 700);
        EXPECT_EQ(length->suffix(), QStringLiteral(" ms"));
        // The spin box moves a number out of range to the nearest end, 2 to 10 and 99999 to 5000,
        // where readOptions would go back to 250.
        length->setValue(2);
        EXPECT_EQ(length->value(), 10);
        length->setValue(99999);
        EXPECT_EQ(length->value(), 5000);
        onOpen->setCurrentIndex(0);
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->linesOnOpen, 0);
    // The last value the box held, not the 700 it began with or the 99999 asked for.
    EXPECT_EQ(edited->breakMs, 5000);
}

// The sending options: a list of endings, numbers within their ranges.
TEST(PreferencesDialog, SendingOptionsAreAChoiceAndNumbersInTheirRanges)
{
    ProgramOptions initial;
    initial.lineDelayMs = 250;
    const auto chosen = editWith(initial, [](PreferencesDialog* d) {
        auto* ending = d->findChild<QComboBox*>(QStringLiteral("send/lineEnding"));
        auto* byteDelay = d->findChild<QSpinBox*>(QStringLiteral("send/byteDelayMs"));
        auto* lineDelay = d->findChild<QSpinBox*>(QStringLiteral("send/lineDelayMs"));
        auto* bar = d->findChild<QCheckBox*>(QStringLiteral("send/macroBarShown"));
        // Checks all four at once, before anything below uses them.
        ASSERT_TRUE(ending && byteDelay && lineDelay && bar);
        QStringList endings;
        for (int i = 0; i < ending->count(); ++i)
            endings << ending->itemText(i);
        // The order is fixed by the numbers in lineEnding: index 3, chosen below, is CR LF and is
        // stored as crlf.
        EXPECT_EQ(endings, (QStringList{"None", "CR", "LF", "CR LF"}));
        EXPECT_EQ(ending->currentIndex(), 0);
        EXPECT_EQ(byteDelay->minimum(), 0);
        EXPECT_EQ(byteDelay->maximum(), 1000);
        EXPECT_EQ(lineDelay->maximum(), 10000);
        EXPECT_EQ(lineDelay->value(), 250);
        EXPECT_FALSE(bar->isChecked()) << "hidden by default";
        ending->setCurrentIndex(3);
        byteDelay->setValue(5000); // beyond the range: held at its end
        clickBox(bar);
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->lineEnding, 3);
    EXPECT_EQ(chosen->byteDelayMs, 1000);
    // Not touched in the dialog, so it has to come back as handed in.
    EXPECT_EQ(chosen->lineDelayMs, 250);
    EXPECT_TRUE(chosen->macroBarShown);
}
