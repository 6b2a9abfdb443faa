#include "new_version_dialog.h"

#include "ui/accessibility.h"
#include "ui/controls/form_header.h"
#include "ui/controls/icon_buttons.h"
#include "state/app_state.h"
#include "state/state_objects.h"
#include "ui/controls/dialog_content.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/painters/painters.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tovra {

UpdateProgressBar::UpdateProgressBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("updateProgressBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UpdateProgressBar::setPercent(int percent)
{
    percent = qBound(0, percent, 100);
    if (percent == m_percent)
        return;
    m_percent = percent;
    update();
}

void UpdateProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::silver);
    // Segments inside the sunken frame, with a pixel of silver between them.
    constexpr int frame = 4;
    constexpr int gap = 2;
    const QRect inner = rect().adjusted(frame, frame, -frame, -frame);
    p.fillRect(inner, palette::white);
    const int filled = filledSegments();
    for (int i = 0; i < filled; ++i) {
        const int left = inner.left() + inner.width() * i / kSegments;
        const int right = inner.left() + inner.width() * (i + 1) / kSegments;
        p.fillRect(QRect(QPoint(left + gap / 2, inner.top() + gap), QPoint(right - 1 - gap / 2, inner.bottom() - gap)),
                   palette::navy);
    }
    paintBorderPressed(p, size());
}

NewVersionDialog::Parts NewVersionDialog::makeParts(AppState &appState)
{
    Parts parts;
    auto *block = new QWidget;
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(10);
    parts.text = new QLabel;
    parts.text->setObjectName(QStringLiteral("updateProgressText"));
    parts.text->setAlignment(Qt::AlignCenter);
    applyStyle(parts.text, dialogMessageStyle());
    parts.bar = new UpdateProgressBar;
    layout->addWidget(parts.text);
    layout->addWidget(parts.bar);
    parts.cancel = std::make_shared<std::function<void()>>();
    parts.body = new DialogContent(std::nullopt, block,
                                   {FormDialogButton{appState.text(QStringLiteral("cancel")), [cancel = parts.cancel] {
                                                         if (*cancel)
                                                             (*cancel)();
                                                     }}});
    return parts;
}

NewVersionDialog::NewVersionDialog(StateObjects &states, const QString &url, UpdateDownload::Options options, QWidget *parent)
    : NewVersionDialog(states, url, options, makeParts(states.appState()), parent)
{
}

NewVersionDialog::NewVersionDialog(StateObjects &states, const QString &url, UpdateDownload::Options options, Parts parts,
                                   QWidget *parent)
    : FormDialog(Header{QStringLiteral("update.exe"), QStringLiteral("assets/cyber_tovra.webp"), true, false}, parts.body,
                 parent),
      m_appState(states.appState()), m_text(parts.text), m_bar(parts.bar)
{
    setObjectName(QStringLiteral("newVersionDialog"));
    speakAs(header()->closeButton(), m_appState, QStringLiteral("close"));

    // The download reaches the dialog, and the window once the dialog is
    // gone, only through these; it may outlive the dialog.
    QPointer<NewVersionDialog> self(this);
    AppState *appState = &m_appState;
    UpdateDialogHooks hooks;
    hooks.isShown = [self] { return self && Navigator::isShown(self); };
    hooks.close = [self] {
        Navigator *nav = self ? Navigator::of(self) : nullptr;
        if (nav && nav->topWidget() == self)
            nav->pop();
    };
    hooks.showError = [appState, navigator = m_navigator](const QString &text) {
        if (*navigator && (*navigator)->topWidget())
            showErrorDialog((*navigator)->topWidget(), *appState, text);
    };
    // The run's registry of requests: the end of the run stops the download.
    options.requests = &states.networkRequests();
    // The update hosts and the installer's publisher: the run's settings.
    options.settings = states.settings();
    m_download = new UpdateDownload(url, hooks, options);
    *parts.cancel = [self] {
        if (self && self->m_download)
            self->m_download->cancel();
    };
    connect(m_download, &UpdateDownload::progressChanged, this, &NewVersionDialog::refresh);
    refresh();
}

NewVersionDialog::~NewVersionDialog()
{
    if (m_download)
        m_download->release();
}

QString NewVersionDialog::progressText() const
{
    const int percent = m_download ? m_download->downloadPercent() : 0;
    return m_appState.text(QStringLiteral("loading")) + QLatin1Char(' ') + QString::number(percent) + QStringLiteral("%...");
}

void NewVersionDialog::refresh()
{
    m_text->setText(progressText());
    m_bar->setPercent(m_download ? m_download->downloadPercent() : 0);
}

void NewVersionDialog::showEvent(QShowEvent *event)
{
    FormDialog::showEvent(event);
    if (Navigator *nav = Navigator::of(this))
        *m_navigator = nav;
    if (m_started)
        return;
    m_started = true;
    // After the first frame.
    QPointer<UpdateDownload> download = m_download;
    QTimer::singleShot(0, this, [download] {
        if (download)
            download->start();
    });
}

QCoro::Task<> NewVersionDialog::show(QWidget *screen, StateObjects &states, QString url, UpdateDownload::Options options)
{
    co_await FormDialog::show<bool>(screen, new NewVersionDialog(states, url, options));
}

} // namespace tovra
