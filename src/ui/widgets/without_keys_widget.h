#pragma once

#include <QWidget>

class QLabel;

namespace tovra {

class FormHeader;
class MyButton;
class MyButtonB;
class StateObjects;

// The VPN tab's panel while no key is stored, in the dialog look, at most
// 600 wide: the "key.exe" header with the keys icon, the floppy picture, a
// short description, the QR button beside the wide "enter key" button, and
// the wide "buy a new key" button that opens the service's bot.
class WithoutKeysWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 600;
    static constexpr int kInset = 3;
    static constexpr int kPicture = 70;
    static constexpr int kTextMaxWidth = 313;
    static constexpr int kButtonsMaxWidth = 390;

    explicit WithoutKeysWidget(StateObjects &states, QWidget *parent = nullptr);

    MyButtonB *qrButton() const { return m_qr; }
    MyButton *enterKeyButton() const { return m_enterKey; }
    MyButton *buyNewKeyButton() const { return m_buyNewKey; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refreshTexts();

    StateObjects &m_states;
    FormHeader *m_header;
    QLabel *m_description;
    MyButtonB *m_qr;
    MyButton *m_enterKey;
    MyButton *m_buyNewKey;
};

} // namespace tovra
