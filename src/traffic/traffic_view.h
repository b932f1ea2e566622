#pragma once
// Placeholder of the traffic view widget; the traffic subsystem replaces it.
#include <QAbstractScrollArea>

namespace tarvel {

class TrafficView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TrafficView(QWidget* parent = nullptr);
};

} // namespace tarvel
