#pragma once

#include "keys/vpn_key.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace tovra {

class MyButton;
class MyButtonC;
class MyButtonE;
class StateObjects;

// The time limits of a key card (tests shorten them).
struct KeyCardLimits {
    // The whole refresh of a subscription key.
    std::chrono::milliseconds refresh{45000};
};

// The card of one stored key: the navy title bar (key image, title, refresh
// for subscription keys, flag, settings), the status line (coloured square
// and the server address or "disconnected"), the connect/disconnect button,
// and the white mask line ("Masked: " and the server name in use, with the
// question button that explains traffic masking).
//
// The card works on the key store's own record: "connected with this key"
// means the controller is in `connect` and its current key is this very
// record. It refreshes its labels in place whenever the controller or the
// application state notifies, and it relays the controller's pending error
// text into one error dialog, however many cards are shown.
class KeyCardNew : public QWidget {
    Q_OBJECT
public:
    using Limits = KeyCardLimits;

    static constexpr int kMaxWidth = 600;
    static constexpr int kOuterMargin = 15; // free on the left, right and below
    static constexpr int kInset = 3;
    static constexpr int kTitleBarHeight = 36;

    static inline const QString kNotFoundFlag = QStringLiteral("assets/flags_circle/notfound.webp");
    static inline const QString kWorldDisabled = QStringLiteral("assets/world_disabled.png");
    static inline const QString kUnknownAddress = QStringLiteral("unknown address");

    KeyCardNew(StateObjects &states, VpnKeyPtr key, Limits limits = {}, QWidget *parent = nullptr);
    ~KeyCardNew() override;

    const VpnKeyPtr &key() const { return m_key; }
    // Shows another record (the store replaced this key's record by one with
    // the same id).
    void setKey(VpnKeyPtr key);

    // The card's width in a window `windowWidth` wide.
    static int widthForWindow(int windowWidth);
    // The card's height, the same for every key.
    static int cardHeight();

    // What the card shows, worked out from the state objects now.
    bool isConnectedWithThisKey() const;
    QString text() const;       // the status line
    QColor statusColor() const; // the status square
    QString flagCircle() const; // the flag button's image
    QString maskText() const;   // the server name after "Masked: "
    bool isUpdating() const { return m_updating; }
    // Whether the listener on the controller has been registered (two frames
    // after the card was first shown).
    bool isSubscribed() const { return m_subscribed; }

    // The texts as drawn now.
    QString shownTitle() const { return m_title; }
    QString shownStatus() const { return m_status; }
    QString shownMask() const { return m_mask; }
    QColor shownStatusColor() const { return m_statusColor; }

    MyButton *connectButton() const { return m_connect; }
    MyButtonC *refreshButton() const { return m_refresh; }
    MyButtonC *flagButton() const { return m_flag; }
    MyButtonC *settingsButton() const { return m_settings; }
    MyButtonE *maskInfoButton() const { return m_maskInfo; }

    // The actions of the buttons.
    QCoro::Task<> connectButtonHandle();
    QCoro::Task<> showChangeLocationDialog();
    QCoro::Task<> updateKey();

    QSize sizeHint() const override;

public slots:
    // Reads the state objects again and updates the labels, images and
    // buttons in place; shows a pending error.
    void refresh();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void _onProviderChanged();
    void subscribe();
    void showPendingError();
    void placeChildren();
    void refreshButtons();
    static int statusLineHeight(const QFont &statusFont);
    static int heightWith(int statusLine);
    int statusLineHeight() const { return statusLineHeight(m_statusFont); }
    QRect titleRect() const;

    StateObjects &m_states;
    VpnKeyPtr m_key;
    Limits m_limits;
    bool m_updating = false;
    bool m_subscribed = false;
    bool m_firstShown = false;

    MyButtonC *m_refresh;
    MyButtonC *m_flag;
    MyButtonC *m_settings;
    MyButton *m_connect;
    MyButtonE *m_maskInfo;

    QFont m_titleFont;
    QFont m_statusFont;
    QString m_title;
    QString m_status;
    QColor m_statusColor;
    QString m_maskPrefix;
    QString m_mask;
};

} // namespace tovra
