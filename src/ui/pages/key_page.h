#pragma once

#include "keys/vpn_key.h"
#include "ui/widgets/long_text_field.h"

#include <QColor>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLineEdit;
class QScrollArea;

namespace tovra {

class ElidedLabel;
class MyButton;
class MyButtonB;
class PasteButton;
class StateObjects;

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

// The one page for a new access key and for a stored one: title and key
// fields, recognition of the key text while it is typed (the key icon turns
// green or red), the warnings before a key the service did not issue, the
// refusal to change the connected key without disconnecting it, saving and
// deleting through the key store, pasting from the clipboard and, for a new
// key, the QR key transfer.
class KeyPageNew : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopBarHeight = 76;
    static constexpr int kTitleMaxLength = 256;
    static constexpr int kFormMaxWidth = 798;
    static inline const QString kRequired = QStringLiteral("*required");
    static inline const QColor kHintGrey = QColor::fromRgba(0xFF7E7E7E);
    static inline const QColor kValidGreen = QColor::fromRgba(0xFF00BC4B);
    static inline const QColor kInvalidRed = QColor::fromRgba(0xFFFF0000);

    // `key`: the stored record to edit; none for a new key.
    KeyPageNew(StateObjects &states, VpnKeyPtr key = nullptr, QWidget *parent = nullptr);
    ~KeyPageNew() override;

    bool isEditing() const { return m_key != nullptr; }
    const VpnKeyPtr &editedKey() const { return m_key; }
    const VpnKeyPtr &parsedKey() const { return m_parsed; }
    bool isValid() const { return m_valid; }
    bool isValidating() const { return m_validating; }
    QColor validKeyColor() const;
    // Height of the background picture for a window of `size`.
    static int backgroundImageHeight(QSize size);
    int backgroundImageHeight() const;

    KeyTextBox *titleBox() const { return m_titleBox; }
    KeyTextBox *keyBox() const { return m_keyBox; }
    QLineEdit *titleField() const;
    // The key field holds the start of a long key text; keyText() is all of it.
    LongTextField *keyField() const;
    QString keyText() const;
    PasteButton *pasteButton() const { return m_paste; }
    MyButton *saveButton() const { return m_save; }
    MyButton *deleteButton() const { return m_delete; }
    MyButtonB *qrButton() const { return m_qr; }
    MyButtonB *closeButton() const { return m_close; }
    QWidget *form() const { return m_form; }

    QCoro::Task<> validateVpnKey();
    QCoro::Task<> saveVpnKey();
    QCoro::Task<> removeVpnKey();
    // The paste control's action: the clipboard's text into the key field.
    void pasteFromClipboard();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void afterFirstFrame();
    void redraw();
    void placeForm();
    void closePage();

    StateObjects &m_states;
    VpnKeyPtr m_key;
    VpnKeyPtr m_parsed;
    bool m_valid = false;
    bool m_validating = false;
    bool m_firstShown = false;

    MyButtonB *m_qr = nullptr;
    MyButtonB *m_close;
    QScrollArea *m_scroll;
    QWidget *m_form;
    ElidedLabel *m_titleLabel;
    ElidedLabel *m_keyLabel;
    KeyTextBox *m_titleBox;
    KeyTextBox *m_keyBox;
    PasteButton *m_paste;
    MyButton *m_delete = nullptr;
    MyButton *m_save;
};

} // namespace tovra
