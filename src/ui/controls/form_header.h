#pragma once

#include <QWidget>

namespace tovra {

class ElidedLabel;
class MyButtonC;

// The navy title bar of a framed dialog, 36 high: an optional icon, the title
// cut with an ellipsis, and, when closable, a close button that closes the
// top-most route.
class FormHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    FormHeader(const QString &title, const QString &iconPath, int iconHeight, bool closable, bool centredTitle,
               QWidget *parent = nullptr);
    void setTitle(const QString &title);
    ElidedLabel *titleLabel() const { return m_title; }
    MyButtonC *closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    ElidedLabel *m_title;
    MyButtonC *m_close = nullptr;
};

} // namespace tovra
