// Connection and receiving.
#include "tarvel_window.h"

namespace tarvel {

void TFTarvel::setUpSerial() {}
void TFTarvel::SelectAPort() {}
void TFTarvel::btnDiscClick() {}
void TFTarvel::lbPortsDblClick() {}
void TFTarvel::ReceiveData() {}

} // namespace tarvel
