#include "ui/widgets/key_text_box.h"

#include "ui/accessibility.h"
#include "ui/painters/painters.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tovra {

namespace {

constexpr int kFieldRight = 10; // right of the field in a box without the icon

// The key icon (34 x 34): a ring, a shaft and two teeth.
void paintKeyIcon(QPainter &p, const QRectF &box, const QColor &color)
{
    if (color.alpha() == 0)
        return;
    const double s = box.width() / 24.0; // drawn on a 24-unit grid
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    const QPointF bow = box.topLeft() + QPointF(7 * s, 12 * s);
    path.addEllipse(bow, 5 * s, 5 * s);
    path.addEllipse(bow, 2 * s, 2 * s);
    QPainterPath shaft;
    shaft.addRect(QRectF(box.left() + 11.5 * s, box.top() + 10.5 * s, 10.5 * s, 3 * s));
    shaft.addRect(QRectF(box.left() + 16 * s, box.top() + 13 * s, 2.5 * s, 3.5 * s));
    shaft.addRect(QRectF(box.left() + 19.5 * s, box.top() + 13 * s, 2.5 * s, 4.5 * s));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    p.drawPath(shaft.simplified());
    p.restore();
}

} // namespace

KeyTextBox::KeyTextBox(const QString &name, bool withKeyIcon, QWidget *parent)
    : KeyTextBox(name, withKeyIcon, new QLineEdit, parent)
{
}

KeyTextBox::KeyTextBox(const QString &name, bool withKeyIcon, QLineEdit *field, QWidget *parent)
    : QWidget(parent), m_withKeyIcon(withKeyIcon)
{
    installAccessibility();
    setObjectName(name + QStringLiteral("Box"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_hintFont = makeFont(QString::fromLatin1(kTovraFamily), 18);

    m_field = field;
    m_field->setParent(this);
    m_field->setObjectName(name + QStringLiteral("Field"));
    m_field->setFrame(false);
    // Tab walks the boxes; the field is entered with Enter or a click.
    m_field->setFocusPolicy(Qt::ClickFocus);
    m_field->setFont(makeFont(QString::fromLatin1(kTovraFamily), 16));
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, palette::black);
    m_field->setPalette(pal);
    m_field->setAutoFillBackground(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->installEventFilter(this);
    // Finishing an edit hands focus back to the box.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        setFocus(Qt::OtherFocusReason);
        update();
    });
    connect(m_field, &QLineEdit::textChanged, this, [this] { update(); });
}

void KeyTextBox::setHint(const QString &text, const QColor &color)
{
    if (text == m_hint && color == m_hintColor)
        return;
    m_hint = text;
    m_hintColor = color;
    update();
}

void KeyTextBox::setIconColor(const QColor &color)
{
    if (color == m_iconColor)
        return;
    m_iconColor = color;
    update();
}

bool KeyTextBox::isFocused() const
{
    return hasFocus() || m_field->hasFocus();
}

void KeyTextBox::resizeEvent(QResizeEvent *)
{
    const int right = m_withKeyIcon ? kIconSide + 2 * kIconFree : kFieldRight;
    m_field->setGeometry(kFieldLeft, 2, std::max(0, width() - kFieldLeft - right), height() - 4);
}

void KeyTextBox::keyPressEvent(QKeyEvent *e)
{
    const int k = e->key();
    if ((k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Select) && !m_field->hasFocus()) {
        QPointer<KeyTextBox> self(this);
        QTimer::singleShot(100, this, [self] {
            if (!self)
                return;
            self->m_field->setFocus(Qt::OtherFocusReason);
            self->update();
        });
        return;
    }
    QWidget::keyPressEvent(e);
}

void KeyTextBox::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    update();
    emit focusChanged();
}

void KeyTextBox::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    update();
    emit focusChanged();
}

bool KeyTextBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) {
            update();
            emit fieldFocused();
            emit focusChanged();
        } else if (event->type() == QEvent::FocusOut) {
            update();
            emit focusChanged();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KeyTextBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::white);
    if (m_field->text().isEmpty() && !m_hint.isEmpty()) {
        p.setFont(m_hintFont);
        p.setPen(m_hintColor);
        const QRect r = m_field->geometry().adjusted(2, 0, 0, 0);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(m_hintFont).elidedText(m_hint, Qt::ElideRight, r.width()));
    }
    if (m_withKeyIcon)
        paintKeyIcon(p, QRectF(width() - kIconFree - kIconSide, (height() - kIconSide) / 2.0, kIconSide, kIconSide), m_iconColor);
    paintBorderPressed(p, size());
    if (isFocused())
        paintDottedBorder(p, size(), 12);
}

} // namespace tovra
