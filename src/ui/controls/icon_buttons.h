#pragma once

#include "ui/controls/push_control.h"

namespace tovra {

class Spinner;

// The square image button (default 40 x 40). The path "qr" shows a QR code of
// the text "tovra" instead of an image.
class MyButtonB : public PushControl {
    Q_OBJECT
public:
    static inline const QString kQrFace = QStringLiteral("qr");

    MyButtonB(const QString &imagePath, Action action, int side = 40, QWidget *parent = nullptr);
    QString imagePath() const { return m_imagePath; }
    void setImagePath(const QString &path);
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintContent(QPainter &p) override;

private:
    QString m_imagePath;
    int m_side;
    QPixmap m_qr;
};

// The small image button of title bars (28 x 28). When its image cannot be
// loaded (or none is given) a flag path ("flags_circle") shows the not-found
// flag; anything else shows a spinner.
class MyButtonC : public PushControl {
    Q_OBJECT
public:
    static inline const QString kNotFoundFlag = QStringLiteral("assets/flags_circle/notfound.webp");

    MyButtonC(const QString &imagePath, Action action, bool padded = false, QWidget *parent = nullptr);
    void setImagePath(const QString &path);
    void setPadded(bool padded);
    QString imagePath() const { return m_imagePath; }
    bool isPadded() const { return m_padded; }
    // What the face shows now: the path drawn, or "" for the spinner.
    QString shownImage() const;
    bool showsSpinner() const { return shownImage().isEmpty(); }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintContent(QPainter &p) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void refreshSpinner();

    QString m_imagePath;
    bool m_padded;
    Spinner *m_spinner;
};

// The question-mark button (28 x 28): "assets/question.png" inset 5 pixels.
class MyButtonE : public PushControl {
    Q_OBJECT
public:
    explicit MyButtonE(Action action, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintContent(QPainter &p) override;
};

// Draws `path` scaled to fit `box` (aspect kept), centred.
void drawImageInBox(QPainter &p, const QString &path, const QRect &box);

} // namespace tovra
