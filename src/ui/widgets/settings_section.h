#pragma once

#include <QWidget>

class QVBoxLayout;

namespace tovra {

class FormHeader;

// A framed panel of the settings screen in the dialog look: silver, a raised
// bevel over its edge, and inside a 3-pixel inset the navy header band (36
// high, the title centred in white "tovra" 16) above the rows. The rows are
// stacked and centred or aligned to the start, as the section asks.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInset = 3;
    // Free space around the rows inside the frame.
    static constexpr int kRowsSide = 15;
    static constexpr int kRowsVertical = 6;

    SettingsSection(const QString &title, Qt::Alignment rowAlignment, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    FormHeader *header() const { return m_header; }

    // Adds a row at the section's alignment, taking its own width; a full-
    // width row spans the section.
    void addRow(QWidget *row, bool fullWidth = false);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    FormHeader *m_header;
    QVBoxLayout *m_rows;
    Qt::Alignment m_alignment;
};

} // namespace tovra
