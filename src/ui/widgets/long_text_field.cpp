#include "long_text_field.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>

namespace tovra {

namespace {

// The start of `text` that the widget holds: never ends inside a surrogate pair.
QString startOf(const QString &text)
{
    if (text.size() <= LongTextField::kShownLength)
        return text;
    int n = LongTextField::kShownLength;
    if (text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

} // namespace

LongTextField::LongTextField(QWidget *parent) : QLineEdit(parent)
{
    // The change of the widget's text comes before the change of its
    // selection: the selection seen at that moment is the one the edit
    // replaced.
    connect(this, &QLineEdit::textChanged, this, [this] { syncFromWidget(); });
    connect(this, &QLineEdit::textEdited, this, [this] {
        syncFromWidget();
        emit fullTextEdited(m_full);
    });
    connect(this, &QLineEdit::selectionChanged, this, &LongTextField::onSelectionChanged);
}

void LongTextField::setFullText(const QString &text)
{
    if (text == m_full && m_shown == QLineEdit::text())
        return;
    m_full = text;
    display(m_full, true);
    emit fullTextChanged(m_full);
}

void LongTextField::display(const QString &full, bool fromStart)
{
    m_shown = startOf(full);
    m_updating = true;
    setText(m_shown);
    m_updating = false;
    if (fromStart && m_shown.size() < full.size())
        home(false);
    m_allSelected = false;
}

void LongTextField::syncFromWidget()
{
    if (m_updating)
        return;
    const QString now = QLineEdit::text();
    if (now == m_shown)
        return;
    if (!isCut() || m_allSelected)
        m_full = now;
    else
        m_full = now + m_full.mid(m_shown.size()); // the hidden rest stays after the start
    m_shown = now;
    m_allSelected = false;
    // A long text that came in past the paste path (dropped, or set on the
    // widget directly) is cut at once.
    if (m_full == m_shown && wouldCut(m_full))
        display(m_full, true);
    emit fullTextChanged(m_full);
}

void LongTextField::onSelectionChanged()
{
    const int n = QLineEdit::text().size();
    m_allSelected = n > 0 && selectionLength() == n;
}

void LongTextField::pasteWhole()
{
    const QString clip = QGuiApplication::clipboard()->text();
    if (isReadOnly() || (clip.isEmpty() && !hasSelectedText()))
        return;
    QString next;
    int cursor = 0;
    if (m_allSelected) {
        next = clip;
        cursor = int(clip.size());
    } else {
        const int start = hasSelectedText() ? selectionStart() : cursorPosition();
        const int end = start + (hasSelectedText() ? selectionLength() : 0);
        next = m_full.left(start) + clip + m_full.mid(end);
        cursor = start + int(clip.size());
    }
    if (next.size() > maxLength())
        next.truncate(maxLength());
    m_full = next;
    display(m_full, false);
    setCursorPosition(std::min(cursor, int(m_shown.size())));
    if (isCut())
        home(false);
    emit fullTextChanged(m_full);
    emit fullTextEdited(m_full);
}

void LongTextField::copyWhole(bool cut)
{
    QGuiApplication::clipboard()->setText(m_full);
    if (cut && !isReadOnly()) {
        m_full.clear();
        display(m_full, false);
        emit fullTextChanged(m_full);
        emit fullTextEdited(m_full);
    }
}

void LongTextField::keyPressEvent(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Paste)) {
        // A long clipboard text never enters the widget whole.
        const QString clip = QGuiApplication::clipboard()->text();
        if (isCut() || wouldCut(clip)) {
            pasteWhole();
            e->accept();
            return;
        }
    } else if (isCut() && m_allSelected && (e->matches(QKeySequence::Copy) || e->matches(QKeySequence::Cut))) {
        copyWhole(e->matches(QKeySequence::Cut));
        e->accept();
        return;
    } else if (isCut() && (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo))) {
        // The widget's history knows only the start of the text.
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void LongTextField::contextMenuEvent(QContextMenuEvent *e)
{
    if (!isCut() || !m_allSelected) {
        QLineEdit::contextMenuEvent(e);
        return;
    }
    // The whole start selected: the menu's copy or cut puts that start on the
    // clipboard, which then gets the whole text instead.
    const QString shown = m_shown;
    const QString full = m_full;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMetaObject::Connection watch = connect(clipboard, &QClipboard::dataChanged, this, [clipboard, shown, full] {
        if (clipboard->text() == shown)
            clipboard->setText(full);
    });
    QLineEdit::contextMenuEvent(e);
    disconnect(watch);
}

} // namespace tovra
