#pragma once
#include <QIcon>
#include <QPixmap>

namespace tarvel {

// 16 x 16 pictures of the two view buttons.
QPixmap handPointingSideways();
QPixmap handPointingDown();
// The program's icon, drawn at the usual sizes.
QIcon programIcon();

} // namespace tarvel
