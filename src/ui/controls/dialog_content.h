#pragma once

#include "ui/controls/push_control.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace tovra {

class MyButton;

// One button of a framed dialog's body.
struct FormDialogButton {
    QString label;
    PushControl::Action action;
};

// The body of a framed dialog: 20 pixels of space, the message (20 pixels free
// on either side, "robotoMono" 14, justified), an extra block, then one wide
// button per entry (20 free left and right, 5 below) and 5 pixels of space; 20
// pixels instead of the buttons when there are none.
class DialogContent : public QWidget {
    Q_OBJECT
public:
    DialogContent(const std::optional<QString> &message, QWidget *extra, const QList<FormDialogButton> &buttons,
                  QWidget *parent = nullptr);
    const QList<MyButton *> &buttons() const { return m_buttons; }

private:
    QList<MyButton *> m_buttons;
};

} // namespace tovra
