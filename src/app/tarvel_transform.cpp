// Send-line transformation.
#include "tarvel_window.h"

namespace tarvel {

ByteText TFTarvel::TransFormLine(const std::u16string& s) { return s; }

} // namespace tarvel
