#include "about_tab.h"

#include "state/app_state.h"
#include "state/state_objects.h"
#include "backend/links_provider.h"
#include "ui/controls/my_label.h"
#include "ui/style/palette.h"
#include "ui/widgets/layout_refresh.h"
#include "ui/widgets/thin_scroll_bar.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace tovra {

const QList<AboutTab::Launcher> &AboutTab::launchers()
{
    static const QList<Launcher> l{
        {"telegramBot", "assets/TG.webp", "bot_link"},
        {"controlPanel", "assets/Home.webp", "login_lk"},
        {"supportChat", "assets/Messages.webp", "support_link"},
        {"telegramChannel", "assets/tumblr.png", "tgk_link"},
        {"privacy", "assets/Incognito.webp", "privacy_policy"},
        {"termsOfUse", "assets/Notes.webp", "conditions"},
        {"faq", "assets/Translate.webp", "faq_link"},
    };
    return l;
}

AboutTab::AboutTab(StateObjects &states, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("aboutTab"));
    // The links catalogue is made with the first screen that opens its
    // links, so that its fetch is under way before the first press.
    states.links();
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("aboutTabScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it shows no focus, and it scrolls to
    // whichever of its controls takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    ThinScrollBar::install(m_scroll, QStringLiteral("aboutTabScrollBar"));
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("aboutTabContent"));
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false); // the page's blue shows through
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    for (const Launcher &l : launchers()) {
        const QString linkKey = QString::fromLatin1(l.linkKey);
        auto *label = new MyLabel(QString::fromLatin1(l.icon), states.appState().text(QString::fromLatin1(l.captionKey)),
                                  [this, linkKey] { open(linkKey); }, m_content);
        label->setObjectName(QStringLiteral("launcher_") + QString::fromLatin1(l.captionKey));
        // Each launcher takes an equal share of its row.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
        m_launchers << label;
    }
    arrange(false);
    connect(&states.appState(), &AppState::changed, this, &AboutTab::refreshTexts);
}

MyLabel *AboutTab::launcher(const QString &captionKey) const
{
    for (int i = 0; i < launchers().size(); ++i)
        if (QLatin1String(launchers()[i].captionKey) == captionKey)
            return m_launchers[i];
    return nullptr;
}

QList<QList<MyLabel *>> AboutTab::rows() const { return m_rows; }

void AboutTab::refreshTexts()
{
    AppState &s = m_states.appState();
    for (int i = 0; i < m_launchers.size(); ++i)
        m_launchers[i]->setCaption(s.text(QString::fromLatin1(launchers()[i].captionKey)));
    invalidateLayouts(this);
}

void AboutTab::arrange(bool wide)
{
    if (m_arranged && wide == m_wide)
        return;
    m_arranged = true;
    m_wide = wide;
    // The launchers stay; only the rows that hold them are made anew.
    delete m_column;
    for (MyLabel *l : m_launchers)
        l->setParent(m_content);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, kVerticalFree, 0, kVerticalFree);
    m_column->setSpacing(0);

    m_rows.clear();
    if (wide)
        m_rows = {m_launchers.mid(0, 4), m_launchers.mid(4)};
    else
        m_rows = {m_launchers.mid(0, 2), m_launchers.mid(2, 2), m_launchers.mid(4, 2), m_launchers.mid(6)};
    // Spread evenly over the height: equal space before, between and after
    // the rows.
    m_column->addStretch(1);
    for (const QList<MyLabel *> &row : m_rows) {
        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        // Each launcher takes an equal share of its row; the last one alone
        // (narrow) spans its row, its content centred.
        for (MyLabel *l : row) {
            line->addWidget(l, 1, Qt::AlignTop);
            l->show();
        }
        m_column->addLayout(line);
        m_column->addStretch(1);
    }
}

void AboutTab::open(const QString &linkKey)
{
    // Read at the moment of the press: a fetch may have changed it since the
    // tab was built. The first press makes the catalogue, which starts its
    // fetch. The launch's outcome is not checked.
    const QString link = m_states.links().link(linkKey);
    QDesktopServices::openUrl(QUrl(link));
}

void AboutTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::blue);
}

void AboutTab::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    arrange(width() >= kWideFrom);
}

} // namespace tovra
