#pragma once

#include <QLineEdit>

namespace tovra {

// A one-line text field for texts of any length (a pasted subscription can
// hold millions of characters). The whole text lives outside the widget; the
// widget holds and lays out only its start, at most kShownLength characters,
// far more than the field can show. Edits of that start apply to the whole
// text in place; with all of the start selected, an edit, a copy or a cut
// takes the whole text. Below kShownLength it is a plain line edit.
class LongTextField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kShownLength = 4096;

    explicit LongTextField(QWidget *parent = nullptr);

    // The whole text.
    const QString &fullText() const { return m_full; }
    // Replaces the whole text; a text that is cut shows from its start.
    void setFullText(const QString &text);
    // Whether the widget holds only the start of the text.
    bool isCut() const { return m_full.size() > m_shown.size(); }

signals:
    // The whole text changed, by the user or by the program.
    void fullTextChanged(const QString &text);
    // The user changed the whole text (typing, pasting, cutting).
    void fullTextEdited(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;

private:
    void display(const QString &full, bool fromStart);
    void syncFromWidget();
    void onSelectionChanged();
    void pasteWhole();
    void copyWhole(bool cut);
    bool wouldCut(const QString &text) const { return text.size() > kShownLength; }

    QString m_full;
    // What the widget was last given or last held: always the start of m_full.
    QString m_shown;
    // Whether all of the widget's text was selected before the latest edit.
    bool m_allSelected = false;
    bool m_updating = false;
};

} // namespace tovra
