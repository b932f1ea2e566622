// Sending a line.
#include "tarvel_window.h"

namespace tarvel {

void TFTarvel::setUpSendLine() {}
void TFTarvel::btnSendCurClick() {}
void TFTarvel::meInputKeyPress(char16_t&) {}
void TFTarvel::WriteData(const ByteText&) {}

} // namespace tarvel
