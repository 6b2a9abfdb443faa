#pragma once

#include <QString>

namespace tovra {

// The two font families of the client, reached by these names.
inline constexpr char kTovraFamily[] = "tovra";
inline constexpr char kRobotoMonoFamily[] = "robotoMono";

// Registers the bundled fonts under "assets/fonts/" once.
void ensureFontsLoaded();

// "tovra" is a pixel font drawn for a few pixel sizes, each a face of its
// own whose pixels lie on that size's grid: "tovra" itself is the 16-pixel
// face, the others are named "tovra <size>". Drawn at its own size, or at a
// whole multiple of it, every pixel of a letter covers whole screen pixels;
// at any other size letters smear and neighbours in Russian such as в and е
// look alike.
struct PixelFace {
    QString family;
    int pixelSize = 0;
};

// The face and size that draw "tovra" text asked for at `pixelSize`: the
// largest size on a face's grid that is not above it (the smallest one when
// all are above). Before the fonts are loaded, or without them, the family
// "tovra" at the size asked for.
PixelFace tovraFace(int pixelSize);

} // namespace tovra
