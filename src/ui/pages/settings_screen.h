#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace tovra {

class MyButton;
class MyButtonB;
class MySetting;
class SettingsSection;
class StateObjects;

// The settings page, pushed over the main page: in the page blue of every
// full page, a top bar with the close button at its lower right, and a
// scrolling column (the window's width minus 30, at most 600) of three
// sections 15 pixels apart:
// - the language, one row per language named in its own tongue;
// - the connection mode (VPN or system proxy), which the controller keeps
//   for the next connect, connected or not;
// - beta testing, with the way back to the stable release while a beta is
//   installed and the back-end offers one.
// A section refreshes in place when its own state object notifies; a
// language change relabels every section.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopBarHeight = 76;
    static constexpr int kMaxColumnWidth = 600;
    static constexpr int kSectionGap = 15;

    explicit SettingsScreen(StateObjects &states, QWidget *parent = nullptr);

    SettingsSection *languageSection() const { return m_language; }
    SettingsSection *modeSection() const { return m_mode; }
    SettingsSection *betaSection() const { return m_beta; }
    QWidget *column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *buildTopBar();
    void buildLanguageSection();
    void buildModeSection();
    void buildBetaSection();

    // Texts of every section (AppState notified).
    void refreshTexts();
    void refreshLanguage();
    // The selected mode (the connection controller notified).
    void refreshMode();
    // The beta choice and the way back (the version check notified).
    void refreshBeta();
    void onReturnPressed();

    StateObjects &m_states;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_column = nullptr;
    SettingsSection *m_language = nullptr;
    SettingsSection *m_mode = nullptr;
    SettingsSection *m_beta = nullptr;
    QList<MySetting *> m_languageRows;
    MySetting *m_vpnRow = nullptr;
    MySetting *m_proxyRow = nullptr;
    MySetting *m_receiveBetaRow = nullptr;
    MySetting *m_notReceiveBetaRow = nullptr;
    QWidget *m_returnBlock = nullptr;
    QLabel *m_returnText = nullptr;
    MyButton *m_returnButton = nullptr;
};

} // namespace tovra
