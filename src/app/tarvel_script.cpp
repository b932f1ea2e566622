// Send-script (TX file) commands.
#include "tarvel_window.h"

namespace tarvel {

void TFTarvel::setUpScript() {}
void TFTarvel::LoadTXfile1Click() {}
void TFTarvel::LoadAFile(const QString&) {}
void TFTarvel::SaveTXfile1Click() {}
void TFTarvel::Clear2Click() {}

} // namespace tarvel
