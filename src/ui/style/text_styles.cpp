#include "text_styles.h"

#include "ui/style/fonts.h"
#include "ui/style/palette.h"

#include <QLabel>

namespace tovra {

QFont makeFont(const QString &family, int pixelSize, int weight)
{
    ensureFontsLoaded();
    if (family == QLatin1String(kTovraFamily)) {
        // Pixel letters: drawn at their own grid size, each pixel on or off.
        // Smoothing or hinting would only blur the edges the grid already
        // gives.
        const PixelFace face = tovraFace(pixelSize);
        QFont f(face.family);
        f.setPixelSize(face.pixelSize);
        f.setWeight(QFont::Weight(weight));
        f.setStyleStrategy(QFont::NoAntialias);
        f.setHintingPreference(QFont::PreferNoHinting);
        return f;
    }
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont TextStyle::font() const
{
    QFont f = makeFont(family, size, weight);
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

void applyStyle(QLabel *label, const TextStyle &style)
{
    label->setFont(style.font());
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, style.color);
    pal.setColor(QPalette::Text, style.color);
    label->setPalette(pal);
}

TextStyle dialogTitleStyle() { return {palette::white, 16, 400, QString::fromLatin1(kTovraFamily)}; }
TextStyle tovraVPNStyle() { return {palette::white, 20, 400, QString::fromLatin1(kTovraFamily)}; }
TextStyle tabButStyle() { return {palette::black, 18, 700, QString::fromLatin1(kTovraFamily)}; }
TextStyle usualBStyle() { return {palette::black, 14, 400, QString::fromLatin1(kTovraFamily)}; }
TextStyle usualWStyle() { return {palette::white, 16, 400, QString::fromLatin1(kRobotoMonoFamily)}; }
TextStyle withoutKeysStyle() { return {palette::black, 14, 400, QString::fromLatin1(kRobotoMonoFamily), 0, 1.1}; }
TextStyle dialogMessageStyle() { return {palette::black, 14, 400, QString::fromLatin1(kRobotoMonoFamily), 0}; }

QString capitalize(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1).toLower();
}

} // namespace tovra
