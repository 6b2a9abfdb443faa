#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLineEdit;

namespace tovra {

// A white entry box with a sunken bevel around one text field: the box takes
// keyboard focus by itself (Tab); Enter or Select on the box hands focus to
// the field after 100 ms, Enter in the field hands it back. The hint is drawn
// while the field is empty; the dotted rectangle while the box or its field
// has focus. The key box also draws the key icon at its right end.
class KeyTextBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 50;
    static constexpr int kFieldLeft = 10;
    static constexpr int kIconSide = 34;
    static constexpr int kIconFree = 8;

    KeyTextBox(const QString &name, bool withKeyIcon, QWidget *parent = nullptr);
    // The box around `field`, which it takes over.
    KeyTextBox(const QString &name, bool withKeyIcon, QLineEdit *field, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    void setHint(const QString &text, const QColor &color);
    QString hint() const { return m_hint; }
    QColor hintColor() const { return m_hintColor; }
    void setIconColor(const QColor &color);
    QColor iconColor() const { return m_iconColor; }
    // Whether the box or its field has keyboard focus.
    bool isFocused() const;

signals:
    // The field gained keyboard focus.
    void fieldFocused();
    // The box or the field gained or lost keyboard focus.
    void focusChanged();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_field;
    bool m_withKeyIcon;
    QString m_hint;
    QColor m_hintColor;
    QColor m_iconColor = Qt::transparent;
    QFont m_hintFont;
};

} // namespace tovra
