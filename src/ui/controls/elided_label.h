#pragma once

#include "ui/style/text_styles.h"

#include <QWidget>

namespace tovra {

// One line of text in a style, cut with an ellipsis when it is wider than the
// control.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const TextStyle &style, const QString &text = QString(), QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setStyle(const TextStyle &style);
    void setAlignment(Qt::Alignment a)
    {
        m_alignment = a;
        update();
    }
    // The text as it is drawn now (cut when too wide).
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    TextStyle m_style;
    QFont m_font;
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace tovra
