#pragma once

#include "core/enums.h"
#include "keys/vpn_key.h"

#include <QLineEdit>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovra {

class AppState;
class ConnectionProvider;
class FormHeader;
class LocationList;
class MyButtonB;
class MySortButton;
class StateObjects;

// The search field of the location picker: white, 50 high, sunken, a grey
// pixel magnifier at its left and the hint "search..."; the field inside
// and the field as a whole (the key listener that Enter moves the focus to)
// both show the dotted focus rectangle.
class LocationSearchField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 50;
    static inline const QString kHint = QStringLiteral("search...");

    explicit LocationSearchField(QWidget *parent = nullptr);
    QLineEdit *edit() const { return m_edit; }
    bool showsFocus() const;

signals:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    void mousePressEvent(QMouseEvent *) override;

private:
    QLineEdit *m_edit;
};

// The location picker: pins the connected key's balancer to one server entry
// or returns it to automatic choice, shows each entry's latency, sorts the
// list by name or latency, and searches it. It shows live values: every
// notification of the connection controller refreshes the rows, also while a
// search is shown (the search order itself changes only with the text).
class ChangeLocationDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 400;
    static constexpr int kSideMargin = 20;
    static constexpr int kVerticalMargin = 40;
    static constexpr double kBackdropOpacity = 0.65;
    // The window's veil under the picker (black at 50 %, a tap does nothing).
    static constexpr double kVeilOpacity = 0.5;
    static inline const QString kTitle = QStringLiteral("location.exe");
    static inline const QString kIcon = QStringLiteral("assets/world.png");

    explicit ChangeLocationDialog(StateObjects &states, QWidget *parent = nullptr);

    // Opens the picker over `screen`'s window as a modal dialog; completes
    // when it closes.
    static QCoro::Task<> show(QWidget *screen, StateObjects &states);

    bool showSortOptions() const { return m_showSortOptions; }
    const std::optional<std::vector<VlessStaticPtr>> &searchResults() const { return m_searchResults; }
    LocationList *list() const { return m_list; }
    LocationSearchField *searchField() const { return m_search; }
    QWidget *box() const { return m_box; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void refresh();
    void retranslate();
    void searchLocation(const QString &text);
    void toggleSortOptions();
    void chooseSortType(VlessSortType type);
    void chooseRow(VlessStaticPtr entry);
    void placeBox();

    ConnectionProvider &m_connection;
    AppState &m_appState;
    QWidget *m_box;
    FormHeader *m_header;
    LocationSearchField *m_search;
    MyButtonB *m_sortToggle;
    QWidget *m_sortPanel;
    MySortButton *m_byAlphabet;
    MySortButton *m_byPing;
    LocationList *m_list;
    QWidget *m_fade;
    std::optional<std::vector<VlessStaticPtr>> m_searchResults;
    bool m_showSortOptions = false;
    bool m_firstFrameDone = false;
};

} // namespace tovra
