#pragma once

#include "keys/vpn_key.h"

#include <QStyledItemDelegate>

namespace tovra {

class LocationListModel;

// One row of the location list, painted: the radio, the flag in a white
// frame, the tags line (scrolling sideways when too wide) above the title,
// and at the right "(auto)" or the latency mark and number.
class LocationRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeight = 50;
    static constexpr int kPadding = 12; // left and right of a row
    static constexpr int kRadioWidth = 14;
    static constexpr int kFlagHeight = 30;
    static constexpr double kFlagFrame = 1.5;
    static constexpr int kTagsLineHeight = 15;
    static constexpr int kMarkWidth = 16;
    static constexpr double kTagsSpeed = 45.0; // pixels per second
    static constexpr int kTagsPauseMs = 1000;
    static inline const QString kNotFoundFlag = QStringLiteral("assets/flags/notfound.webp");
    static inline const QString kAutoText = QStringLiteral("(auto)");
    static inline const QString kNoData = QStringLiteral("N/A");

    explicit LocationRow(const LocationListModel *model, QObject *parent = nullptr);

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The row showing the dotted focus rectangle; -1 for none.
    void setFocusRow(int row) { m_focusRow = row; }
    // Time for the sideways-scrolling tags, in milliseconds.
    void setClock(qint64 ms) { m_clock = ms; }

    // Where the row's latency mark sits.
    QRect markRect(const QRect &row, const QModelIndex &index) const;
    // The tags line of the row, and whether its text is wider than the line.
    QRect tagsRect(const QRect &row, const QModelIndex &index) const;
    bool tagsOverflow(const QRect &row, const QModelIndex &index) const;
    // The flag image the row shows (the not-found flag when there is none or
    // it cannot be loaded).
    QString flagPath(int row) const;
    // The tags text: the tags joined by ", " and five spaces; empty without tags.
    QString tagsText(int row) const;
    // The number at the right ("" while unknown or failed).
    static QString pingText(const VlessStaticNew &entry);
    // Whether the entry's latency is known (measured, and not failed).
    static bool measured(const VlessStaticNew &entry);

private:
    struct Geometry {
        QRect radio, flag, text, tags, title, mark, number, autoLabel;
    };
    Geometry geometry(const QRect &row, int index) const;

    const LocationListModel *m_model;
    int m_focusRow = -1;
    qint64 m_clock = 0;
};

} // namespace tovra
