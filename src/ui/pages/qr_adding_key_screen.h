#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;

namespace tovra {

class FormHeader;
class MyButtonB;
class StateObjects;

// The QR key transfer screen, a full page: a top bar with the close button
// and a silver panel with the title "addingKey", the text
// "qrAddingKeyDescr" and a QR code of the screen's one-time transfer secret.
// Once the page has shown its first frame it registers the secret with the
// back-end and polls until the key arrives (runQrTransfer); the key then goes
// to the key store and the page closes. The secret is made when the page is
// made and never changes; a new page makes a new one.
class QrAddingKeyScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopBarHeight = 76;
    static constexpr int kQrSize = 256;
    static constexpr int kPanelMaxWidth = 798;
    static constexpr int kPanelSideSpace = 15; // on either side of the panel in the window

    explicit QrAddingKeyScreen(StateObjects &states, QWidget *parent = nullptr);

    const QString &transferSecret() const { return m_transferSecret; }
    // Whether the transfer has been started (after the first frame).
    bool transferStarted() const { return m_started; }
    QWidget *panel() const { return m_panel; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildPanel();
    void refreshTexts();
    void fitPanel();
    void startTransfer();
    void leave();
    // The warning about a key that is not the service's own; true when the
    // user chose to add it all the same.
    static QCoro::Task<bool> askAboutForeignKey(QPointer<QWidget> screen, StateObjects *states);

    StateObjects &m_states;
    const QString m_transferSecret;
    bool m_started = false;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_panel = nullptr;
    FormHeader *m_header = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_qr = nullptr;
    MyButtonB *m_closeButton = nullptr;
};

} // namespace tovra
