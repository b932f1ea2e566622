// Send-script (TX file) commands.
#include "tarvel_window.h"

#include "common/file_dialog_memory.h"
#include "script/script_commands.h"

#include <QAction>

namespace tarvel {

void TFTarvel::setUpScript()
{
    // The window only forwards clicks to this object; its messages come back through the lambda to
    // showMessage(). Both st and meInput must exist by now.
    scriptCommands = new ScriptCommands(st, meInput, [this](const QString& text) { showMessage(text); }, this);
    scriptCommands->setObjectName(QStringLiteral("scriptCommands"));
    ScriptCommands::setUpOpenDialog(*OpenDialog1);
    connect(LoadTXfile1, &QAction::triggered, this, [this] { LoadTXfile1Click(); });
    connect(SaveTXfile1, &QAction::triggered, this, [this] { SaveTXfile1Click(); });
    connect(clear2, &QAction::triggered, this, [this] { Clear2Click(); });
}

// These need setUpScript() to have run. LoadAFile() takes a name directly, while the clicks hand
// over the dialog that asks for one.
void TFTarvel::LoadTXfile1Click() { scriptCommands->loadTxFileClick(*OpenDialog1); }
void TFTarvel::LoadAFile(const QString& fileName) { scriptCommands->loadAFile(fileName); }
void TFTarvel::SaveTXfile1Click() { scriptCommands->saveTxFileClick(*SaveDialog1); }
void TFTarvel::Clear2Click() { scriptCommands->clear(); }

} // namespace tarvel
