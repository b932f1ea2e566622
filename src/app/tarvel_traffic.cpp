// Traffic views and their commands.
#include "tarvel_window.h"

namespace tarvel {

void TFTarvel::setUpTraffic() {}
void TFTarvel::AddALine(const ByteText&, bool) {}
std::u16string TFTarvel::BuildLine(const ByteText&, bool) const { return {}; }
std::u16string TFTarvel::NonPrintToString(char16_t) const { return {}; }
void TFTarvel::spbRowClick(QObject*) {}
void TFTarvel::Clear1Click() {}
void TFTarvel::ReaduntilCR1Click() {}
void TFTarvel::SuppressCRLF1Click() {}
void TFTarvel::RTF1Click() {}
void TFTarvel::Plaintext1Click() {}
void TFTarvel::clearTrafficViews() {}

} // namespace tarvel
