#pragma once

#include <QList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tovra {

class MyLabel;
class StateObjects;

// The About tab: on the blue page, the seven launchers of the service's
// links, spread evenly over the height with 16 pixels above and below,
// scrolling when the window is too low. From 500 pixels of width they stand
// in two rows (four and three), below that in four rows of two, two, two and
// the last one alone, centred. A launcher reads its link from the links
// catalogue at the moment it is pressed and hands it to the system's URL
// handler; the tab relabels on a language change and never rebuilds.
class AboutTab : public QWidget {
    Q_OBJECT
public:
    // From this width on, the launchers stand in two rows.
    static constexpr int kWideFrom = 500;
    static constexpr int kVerticalFree = 16;

    struct Launcher {
        const char *captionKey;
        const char *icon;
        const char *linkKey; // the links catalogue's JSON key
    };
    // The seven launchers in their order.
    static const QList<Launcher> &launchers();

    explicit AboutTab(StateObjects &states, QWidget *parent = nullptr);

    // The launcher of a caption key ("telegramBot"), none for another key.
    MyLabel *launcher(const QString &captionKey) const;
    // The launchers as they stand now, row by row.
    QList<QList<MyLabel *>> rows() const;
    bool isWide() const { return m_wide; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void arrange(bool wide);
    void refreshTexts();
    void open(const QString &linkKey);

    StateObjects &m_states;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_column = nullptr;
    QList<MyLabel *> m_launchers;
    QList<QList<MyLabel *>> m_rows;
    bool m_wide = false;
    bool m_arranged = false;
};

} // namespace tovra
