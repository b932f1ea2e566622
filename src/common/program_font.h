#pragma once
#include <QFont>

namespace tarvel {

// The program's font, Tahoma, at `pointSize`; where Tahoma is not installed,
// the system's general (sans) font at that size.
QFont programFont(int pointSize);

} // namespace tarvel
