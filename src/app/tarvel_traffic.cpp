// Traffic views and their commands.
#include "tarvel_window.h"

#include "common/program_options.h"
#include "sendline/transform.h"
#include "traffic/find_bar.h"
#include "traffic/line_render.h"
#include "traffic/spill_folder.h"
#include "traffic/traffic_capture.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_view.h"

#include <QAction>
#include <QBoxLayout>
#include <QFrame>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>

#include <utility>

namespace tarvel {

// Has to run before setUpSendLine(), which switches findNextKey on and off as soon as it applies
// the options. It needs the views, buttons and actions of the window to exist already.
void TFTarvel::setUpTraffic()
{
    trafficPane = new TrafficPane(st,
                                  {reRowData, reColData, spbRow, spbCol, ReaduntilCR1, SuppressCRLF1, SaveDialog1},
                                  [this](const QString& text) { showMessage(text); }, this);
    trafficPane->setObjectName(QStringLiteral("trafficPane"));
    connect(spbRow, &QToolButton::clicked, this, [this] { spbRowClick(spbRow); });
    connect(spbCol, &QToolButton::clicked, this, [this] { spbRowClick(spbCol); });
    connect(Clear1, &QAction::triggered, this, [this] { Clear1Click(); });
    connect(ReaduntilCR1, &QAction::triggered, this, [this] { ReaduntilCR1Click(); });
    connect(SuppressCRLF1, &QAction::triggered, this, [this] { SuppressCRLF1Click(); });
    connect(RTF1, &QAction::triggered, this, [this] { RTF1Click(); });
    connect(Plaintext1, &QAction::triggered, this, [this] { Plaintext1Click(); });
    for (TrafficView* view : {reRowData, reColData}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        // A scroll area reports this position in its viewport's coordinates, so it is mapped from
        // the viewport; mapped from the view, the menu would be off by the frame.
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { PopupMenu1->popup(view->viewport()->mapToGlobal(pos)); });
    }
    // Older traffic goes to the cache folder; what a run that ended without
    // removing its files left there goes now.
    const QString folder = spillFolder();
    // Comes before the first setSpilling(), so that the clearing is over when this run begins to
    // use the folder.
    prepareSpillFolder(folder);
    auto spillToBound = [this, folder] {
        // Widened to 64 bits before the shift from MiB to bytes: 64 gives 67108864, and 4096 gives
        // 4294967296, which a 32-bit int couldn't hold.
        trafficPane->setSpilling(folder, std::uint64_t(options->options().trafficMemoryMiB) << 20,
                                 [this](const QString& text) { setStatusText(text); });
    };
    spillToBound();
    connect(options, &OptionsStore::changed, this, spillToBound);
    reRowData->keyPressHandler = [this](char16_t& key) { reRowDataKeyPress(key); };
    reColData->keyPressHandler = [this](char16_t& key) { reColDataKeyPress(key); };

    // Timestamps: the popup menu's choice is the Preferences option.
    const std::pair<QAction*, int> stampChoices[] = {{timestampsOff, ProgramOptions::NoTimestamps},
                                                     {timestampsTimeOfDay, ProgramOptions::TimeOfDay},
                                                     {timestampsSinceBefore, ProgramOptions::SinceTransferBefore}};
    for (const auto& [a, choice] : stampChoices) {
        // The choice gets a capture of its own because C++17 doesn't let a lambda capture a
        // structured binding by its name.
        connect(a, &QAction::triggered, this, [this, choice = choice] {
            // The whole set is copied and one field altered, so the other options keep their
            // values. Check marks and views aren't touched here; applyTimestamps() sets them when
            // the store reports a change.
            ProgramOptions o = options->options();
            o.timestamps = choice;
            if (options->setOptions(o) != 0)
                setStatusText(QStringLiteral("The timestamps choice can't be saved to ") + options->fileName());
        });
    }
    connect(options, &OptionsStore::changed, this, [this] { applyTimestamps(); });
    applyTimestamps();

    // The find bar, between the header strip and the views. A bytes pattern
    // goes through the send-line transformation, its error shown in the bar.
    findBar = new FindBar(
        *trafficPane,
        [this](const QString& typed, QString& error) -> std::optional<std::string> {
            // Using the sending path's own transformation means that a pattern matches the bytes
            // the same text would send. On failure the reason is in `error` before the empty
            // result goes back; on success `error` is left alone.
            const TransformResult r = transformSendLine(typed.toStdU16String());
            if (!r.ok()) {
                error = QString::fromLatin1(transformErrorText(r.error));
                return std::nullopt;
            }
            return textToBytes(r.bytes).toStdString(); // the low bytes, as they are sent
        },
        Panel2);
    // Index 1 puts the bar right after the layout's first item. The cast is unchecked, so Panel2
    // has to keep a box layout.
    static_cast<QBoxLayout*>(Panel2->layout())->insertWidget(1, findBar);
    // Set only now that findBar exists, since both callbacks use it without a check.
    trafficPane->onTrafficAdded = [this] { findBar->trafficAdded(); };
    trafficPane->onContentChanged = [this] { findBar->contentChanged(); };
    connect(findAction, &QAction::triggered, this, [this] { findBar->open(); });
    // Kept as a member because the macro bar takes F3 over while it is shown; Shift+F3 is not
    // switched off with it.
    findNextKey = new QShortcut(QKeySequence(Qt::Key_F3), this, [this] { findBar->findNext(); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this, [this] { findBar->findPrevious(); });
    findNextKey->setObjectName(QStringLiteral("findNextKey"));
    previous->setObjectName(QStringLiteral("findPreviousKey"));
}

void TFTarvel::applyTimestamps()
{
    const int choice = options->options().timestamps;
    // setChecked() doesn't emit triggered(), so updating the marks can't lead back into
    // setOptions() and start a loop.
    timestampsOff->setChecked(choice == ProgramOptions::NoTimestamps);
    timestampsTimeOfDay->setChecked(choice == ProgramOptions::TimeOfDay);
    timestampsSinceBefore->setChecked(choice == ProgramOptions::SinceTransferBefore);
    // A value that is neither of the two named here turns the stamps off.
    trafficPane->setTimestamps(choice == ProgramOptions::TimeOfDay             ? Timestamps::Absolute
                               : choice == ProgramOptions::SinceTransferBefore ? Timestamps::Relative
                                                                               : Timestamps::Off);
}

void TFTarvel::AddALine(const ByteText& s, bool bIn)
{
    // For callers without a time of their own: the transfer is stamped with the moment of this
    // call.
    AddALine(s, bIn, transferTimeNow());
}

void TFTarvel::AddALine(const ByteText& s, bool bIn, const TransferTime& taken)
{
    // The pane comes first, because the capture reads the newest transfer back from its record:
    // with three transfers there, index 2. In the other order it would write the one before. The
    // capture must exist by the time traffic arrives, even if none runs.
    trafficPane->addALine(s, bIn, taken);
    if (capture->running()) {
        const TrafficRecord& rec = trafficPane->record();
        capture->add(rec.transfer(rec.transferCount() - 1));
    }
}

std::u16string TFTarvel::BuildLine(const ByteText& s, bool bIn) const
{
    // Uses the read-until-CR and suppress-CRLF settings as they are at this call, so the same
    // bytes can give another line after a toggle.
    return buildLine(s, bIn, st.bReadCR, st.bSuppressCRLF);
}

std::u16string TFTarvel::NonPrintToString(char16_t c) const
{
    return nonPrintToString(c);
}

void TFTarvel::spbRowClick(QObject* sender)
{
    // Both view buttons come here, and the pane tells them apart by the pointer it gets.
    trafficPane->switchView(sender);
}

void TFTarvel::Clear1Click()
{
    trafficPane->clearViews();
}

void TFTarvel::ReaduntilCR1Click()
{
    trafficPane->toggleReadUntilCR();
}

void TFTarvel::SuppressCRLF1Click()
{
    trafficPane->toggleSuppressCRLF();
}

void TFTarvel::RTF1Click()
{
    trafficPane->saveVisible(LogFormat::Rtf);
}

void TFTarvel::Plaintext1Click()
{
    trafficPane->saveVisible(LogFormat::PlainText);
}

void TFTarvel::clearTrafficViews()
{
    // The connection's way to clear, through its clearViews hook; it does the same as the menu's
    // Clear1Click(). Neither touches a running capture, so its file isn't cut by clearing.
    trafficPane->clearViews();
}

void TFTarvel::reRowDataKeyPress(char16_t& key)
{
    // The key is passed by reference, so zero reaches the caller in place of the typed character;
    // the column view does the same.
    key = 0;
}

void TFTarvel::reColDataKeyPress(char16_t& key)
{
    key = 0;
}

} // namespace tarvel
