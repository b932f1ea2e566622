#include "traffic_view.h"

namespace tarvel {

TrafficView::TrafficView(QWidget* parent) : QAbstractScrollArea(parent) {}

} // namespace tarvel
