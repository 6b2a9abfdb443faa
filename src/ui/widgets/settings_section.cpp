#include "settings_section.h"

#include "ui/controls/elided_label.h"
#include "ui/controls/form_header.h"
#include "ui/painters/painters.h"
#include "ui/style/palette.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tovra {

SettingsSection::SettingsSection(const QString &title, Qt::Alignment rowAlignment, QWidget *parent)
    : QWidget(parent), m_alignment(rowAlignment & Qt::AlignHorizontal_Mask)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(0);
    m_header = new FormHeader(title, QString(), 24, false, true, this);
    m_header->setObjectName(QStringLiteral("sectionHeader"));
    column->addWidget(m_header);
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(kRowsSide, kRowsVertical, kRowsSide, kRowsVertical);
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
}

void SettingsSection::setTitle(const QString &title) { m_header->setTitle(title); }

QString SettingsSection::title() const { return m_header->titleLabel()->text(); }

void SettingsSection::addRow(QWidget *row, bool fullWidth)
{
    row->setParent(this);
    if (fullWidth)
        m_rows->addWidget(row);
    else
        m_rows->addWidget(row, 0, m_alignment);
}

void SettingsSection::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::silver);
    paintBorder(p, size());
}

} // namespace tovra
