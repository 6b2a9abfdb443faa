#pragma once

#include "keys/vpn_key.h"
#include "ui/widgets/key_text_box.h"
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
