#pragma once

#include "ui/dialogs/form_dialog.h"
#include "update/update_download.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QLabel;

namespace tovra {

class AppState;
class StateObjects;

// The segmented progress bar of the update dialog: a sunken box with 20
// segments of 5 % each; a segment is filled once its step has begun.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr int kSegments = 20;

    explicit UpdateProgressBar(QWidget *parent = nullptr);
    void setPercent(int percent);
    int percent() const { return m_percent; }
    // Steps 0, 5, 10, ... below the percentage.
    int filledSegments() const { return (m_percent + 4) / 5; }

    QSize sizeHint() const override { return {200, kHeight}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_percent = 0;
};

// The update dialog ("update.exe"): downloads the installer of another
// release as soon as it is first shown, shows "loading N%..." and the
// segmented bar, and runs the installer (see UpdateDownload). "Cancel" ends
// everything; closing it otherwise lets the download go on unseen.
class NewVersionDialog : public FormDialog {
    Q_OBJECT
public:
    NewVersionDialog(StateObjects &states, const QString &url, UpdateDownload::Options options = {}, QWidget *parent = nullptr);
    ~NewVersionDialog() override;

    // Shows the dialog over `screen`'s window (focus taken, black veil at
    // 75 %, a click on the veil closes it); completes when it is closed.
    static QCoro::Task<> show(QWidget *screen, StateObjects &states, QString url, UpdateDownload::Options options = UpdateDownload::Options());

    UpdateDownload *download() const { return m_download; }
    QString progressText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Parts {
        QWidget *body = nullptr;
        QLabel *text = nullptr;
        UpdateProgressBar *bar = nullptr;
        std::shared_ptr<std::function<void()>> cancel;
    };
    static Parts makeParts(AppState &appState);
    NewVersionDialog(StateObjects &states, const QString &url, UpdateDownload::Options options, Parts parts, QWidget *parent);
    void refresh();

    AppState &m_appState;
    // The window the dialog was shown in, for errors after it has gone.
    std::shared_ptr<QPointer<Navigator>> m_navigator = std::make_shared<QPointer<Navigator>>();
    QPointer<UpdateDownload> m_download;
    QLabel *m_text;
    UpdateProgressBar *m_bar;
    bool m_started = false;
};

} // namespace tovra
