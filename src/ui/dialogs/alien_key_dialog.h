#pragma once

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tovra {

class FormDialog;
class StateObjects;

// The warning before using a key that the service did not issue: "warning"
// with the alert icon, centred, no close button. The message asks to go on
// only with a key from the service's support (`isBase64`, a key entered as
// links) or warns that a foreign key may expose the user's data. "buyKey"
// opens the purchase link in the system browser and closes with false; the
// second button ("continue" or "riskDataButton") closes with true; a tap
// outside closes it with no value, which callers treat as false.
class AlienKeyDialog {
public:
    static FormDialog *create(StateObjects &states, bool isBase64);
    static QCoro::Task<std::optional<bool>> show(QWidget *screen, StateObjects &states, bool isBase64 = false);
};

} // namespace tovra
