#include "key_card_list.h"

#include "state/app_state.h"
#include "state/state_objects.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "ui/accessibility.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/my_button.h"
#include "ui/widgets/key_card.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace tovra {

namespace {

// Cards are made for the part in sight and one page above and below it (so
// that a step of the wheel or a page key finds them made), and kept until
// they are two pages away.
constexpr qint64 kMakePages = 1;
constexpr qint64 kKeepPages = 2;

} // namespace

KeyCardList::KeyCardList(StateObjects &states, KeyCardNew::Limits cardLimits, QWidget *parent)
    : QAbstractScrollArea(parent), m_states(states), m_cardLimits(cardLimits), m_cardHeight(KeyCardNew::cardHeight())
{
    setObjectName(QStringLiteral("keyCards"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kScrollStep);
    // A click on the column takes the focus (for the page keys); Tab stops
    // only at the cards' controls.
    setFocusPolicy(Qt::ClickFocus);
    speakAs(this, states.appState(), QStringLiteral("keyList"));
    // The tab's blue shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

KeyCardList::~KeyCardList() = default;

int KeyCardList::pitch() const
{
    return m_cardHeight + KeyCardNew::kOuterMargin;
}

qsizetype KeyCardList::shownCount() const
{
    // The column's height must stay a widget coordinate: a store longer than
    // that (some ten million keys) shows as many as fit.
    const qint64 fit = (qint64(INT_MAX) - kTop - pitch()) / pitch();
    return qsizetype(std::min<qint64>(qint64(m_states.vpnKeys().vpnKeys().size()), fit));
}

int KeyCardList::cardTop(qsizetype index) const
{
    return int(kTop + qint64(index) * pitch());
}

qsizetype KeyCardList::indexOf(const KeyCardNew *card) const
{
    for (const Placed &p : m_placed)
        if (p.card == card)
            return p.index;
    return -1;
}

std::pair<qsizetype, qsizetype> KeyCardList::indexRange(qint64 top, qint64 bottom) const
{
    const qint64 count = shownCount();
    const qint64 first = std::clamp<qint64>((top - kTop) / pitch(), 0, count);
    const qint64 end = bottom <= kTop ? 0 : std::clamp<qint64>((bottom - 1 - kTop) / pitch() + 1, first, count);
    return {qsizetype(first), qsizetype(std::max(first, end))};
}

void KeyCardList::refreshCards()
{
    updateScrollRange();
    placeCards();
}

void KeyCardList::updateScrollRange()
{
    const int page = viewport()->height();
    const qint64 column = kTop + qint64(shownCount()) * pitch();
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(page);
    // A shorter column may move the scroll position, which places the cards.
    bar->setRange(0, int(std::max<qint64>(0, column - page)));
}

void KeyCardList::placeCards()
{
    const std::vector<VpnKeyPtr> &keys = m_states.vpnKeys().vpnKeys();
    const qsizetype count = shownCount();
    const qint64 top = verticalScrollBar()->value();
    const qint64 page = std::max(1, viewport()->height());
    const auto [makeFirst, makeEnd] = indexRange(top - kMakePages * page, top + (1 + kMakePages) * page);
    const auto [keepFirst, keepEnd] = indexRange(top - kKeepPages * page, top + (1 + kKeepPages) * page);

    // First the cards near the part in sight that show the very record.
    QHash<const VpnKeyNew *, Placed> byRecord;
    byRecord.reserve(qsizetype(m_placed.size()));
    std::vector<KeyCardNew *> spare;
    for (const Placed &p : m_placed) {
        if (byRecord.contains(p.card->key().get()))
            spare.push_back(p.card); // a second card of one record
        else
            byRecord.insert(p.card->key().get(), p);
    }
    std::vector<Placed> next;
    QSet<qsizetype> taken;
    for (qsizetype i = keepFirst; i < keepEnd; ++i) {
        const auto it = byRecord.constFind(keys[size_t(i)].get());
        if (it != byRecord.constEnd()) {
            next.push_back({i, it->card});
            taken.insert(i);
            byRecord.erase(it);
        }
    }

    // A card refreshing its key stays with that key (or the record the store
    // replaced it by) wherever it stands; it is never handed another key.
    for (const Placed &p : std::as_const(byRecord)) {
        KeyCardNew *card = p.card;
        if (!card->isUpdating()) {
            spare.push_back(card);
            continue;
        }
        const auto free = [&](qsizetype i) { return !taken.contains(i); };
        // Where it stood, unless the store has changed since.
        qsizetype at = p.index < count && keys[size_t(p.index)] == card->key() && free(p.index) ? p.index : -1;
        for (qsizetype i = 0; i < count && at < 0; ++i)
            if (keys[size_t(i)] == card->key() && free(i))
                at = i;
        for (qsizetype i = 0; i < count && at < 0; ++i)
            if (keys[size_t(i)]->id == card->key()->id && free(i))
                at = i;
        if (at < 0) {
            retire(card);
            continue;
        }
        card->setKey(keys[size_t(at)]);
        next.push_back({at, card});
        taken.insert(at);
    }

    // Then the cards still missing near the sight: a spare card of the same
    // id (an edited key keeps its card), any spare card, or a new one.
    std::vector<bool> have(size_t(makeEnd - makeFirst), false);
    for (qsizetype i : std::as_const(taken))
        if (i >= makeFirst && i < makeEnd)
            have[size_t(i - makeFirst)] = true;
    QMultiHash<QString, size_t> spareById;
    for (size_t s = 0; s < spare.size(); ++s)
        spareById.insert(spare[s]->key()->id, s);
    for (qsizetype i = makeFirst; i < makeEnd; ++i) {
        if (have[size_t(i - makeFirst)])
            continue;
        const VpnKeyPtr &key = keys[size_t(i)];
        for (auto it = spareById.find(key->id); it != spareById.end() && it.key() == key->id; ++it) {
            if (KeyCardNew *&card = spare[*it]) {
                card->setKey(key);
                next.push_back({i, card});
                have[size_t(i - makeFirst)] = true;
                card = nullptr;
                break;
            }
        }
    }
    for (qsizetype i = makeFirst; i < makeEnd; ++i) {
        if (have[size_t(i - makeFirst)])
            continue;
        const VpnKeyPtr &key = keys[size_t(i)];
        KeyCardNew *card = nullptr;
        while (!spare.empty() && !card) {
            card = spare.back();
            spare.pop_back();
        }
        if (card) {
            if (card->isAncestorOf(QApplication::focusWidget()))
                QApplication::focusWidget()->clearFocus();
            card->setKey(key);
        } else {
            card = new KeyCardNew(m_states, key, m_cardLimits, viewport());
            for (QWidget *control : std::initializer_list<QWidget *>{card->refreshButton(), card->flagButton(),
                                                                     card->settingsButton(), card->connectButton(),
                                                                     card->maskInfoButton()})
                control->installEventFilter(this);
        }
        next.push_back({i, card});
    }
    for (KeyCardNew *card : spare)
        if (card)
            retire(card);

    std::sort(next.begin(), next.end(), [](const Placed &a, const Placed &b) { return a.index < b.index; });
    const int width = KeyCardNew::widthForWindow(this->width());
    const int left = (viewport()->width() - width) / 2;
    QList<KeyCardNew *> cards;
    cards.reserve(qsizetype(next.size()));
    for (const Placed &p : next) {
        p.card->setGeometry(left, int(cardTop(p.index) - top), width, m_cardHeight);
        if (p.card->isHidden())
            p.card->show();
        cards << p.card;
    }
    m_placed = std::move(next);
    m_cards = std::move(cards);
}

void KeyCardList::retire(KeyCardNew *card)
{
    // Gone from sight at once; deleted on the next turn of the event loop
    // (the event that scrolled may have come through one of its controls).
    if (card->isAncestorOf(QApplication::focusWidget()))
        QApplication::focusWidget()->clearFocus();
    card->hide();
    QObject::disconnect(&m_states.appState(), nullptr, card, nullptr);
    QObject::disconnect(&m_states.connection(), nullptr, card, nullptr);
    card->deleteLater();
}

void KeyCardList::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
    placeCards();
}

void KeyCardList::resizeEvent(QResizeEvent *)
{
    refreshCards();
}

bool KeyCardList::eventFilter(QObject *watched, QEvent *event)
{
    // A control that Tab moves to comes into sight.
    if (event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            bringIntoSight(static_cast<QWidget *>(watched));
    }
    return false;
}

void KeyCardList::bringIntoSight(QWidget *control)
{
    const QRect r(control->mapTo(viewport(), QPoint(0, 0)), control->size());
    const int page = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    if (r.top() < 0)
        bar->setValue(bar->value() + r.top());
    else if (r.bottom() >= page)
        bar->setValue(bar->value() + std::min(r.top(), r.bottom() + 1 - page));
}

} // namespace tovra
