#include "dialog_content.h"

#include "ui/controls/my_button.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovra {

DialogContent::DialogContent(const std::optional<QString> &message, QWidget *extra,
                             const QList<FormDialogButton> &buttons, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(20);
    if (message) {
        auto *label = new QLabel(*message, this);
        label->setObjectName(QStringLiteral("dialogMessage"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignJustify | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        applyStyle(label, dialogMessageStyle());
        label->setContentsMargins(20, 0, 20, 0);
        column->addWidget(label);
    }
    if (extra)
        column->addWidget(extra);
    if (buttons.isEmpty()) {
        column->addSpacing(20);
        return;
    }
    column->addSpacing(20);
    for (const FormDialogButton &b : buttons) {
        auto *button = new MyButton(b.label, palette::silver, b.action, this);
        button->setObjectName(QStringLiteral("dialogButton%1").arg(m_buttons.size()));
        m_buttons << button;
        auto *row = new QHBoxLayout;
        row->setContentsMargins(20, 0, 20, 5);
        row->addWidget(button, 0, Qt::AlignHCenter);
        column->addLayout(row);
    }
    column->addSpacing(5);
}

} // namespace tovra
