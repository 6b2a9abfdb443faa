#pragma once

#include "ui/widgets/key_card.h"

#include <QWidget>

class QLabel;

namespace tovra {

class BlockingOverlay;
class MainPage;
class StateObjects;
class Spinner;

// The root screen: the main page under three layers that cover the window
// while they apply: the connection progress (while the connection is neither
// up nor down), the forbidden-version warning (while the running version is
// forbidden; its "update" button opens the update dialog and the layer stays)
// and the key loading indicator (while the key store loads).
class RootScreen : public QWidget {
    Q_OBJECT
public:
    explicit RootScreen(StateObjects &states, KeyCardNew::Limits cardLimits = {}, QWidget *parent = nullptr);

    MainPage *mainPage() const { return m_mainPage; }
    BlockingOverlay *connectingOverlay() const { return m_connecting; }
    BlockingOverlay *forbiddenOverlay() const { return m_forbidden; }
    BlockingOverlay *loadingOverlay() const { return m_loading; }

    // The connection overlay's text for the controller's state now.
    QString blockText() const;

protected:
    void resizeEvent(QResizeEvent *) override;

    // True once this run has told the user that the keys could not be saved.
    bool toldSaveFailure() const { return m_toldSaveFailure; }

private:
    void refresh();
    // The first failure to save the keys (or a store that cannot be written
    // at all), in the error dialog, once per run.
    void tellSaveFailure(const QString &reason);
    void buildForbiddenForm();
    void clearForbiddenForm();

    StateObjects &m_states;
    MainPage *m_mainPage;
    BlockingOverlay *m_connecting;
    QLabel *m_connectingText;
    BlockingOverlay *m_forbidden;
    QWidget *m_forbiddenForm = nullptr;
    BlockingOverlay *m_loading;
    bool m_toldSaveFailure = false;
};

} // namespace tovra
