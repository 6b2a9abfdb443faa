#pragma once

namespace tovra {

// The two font families of the client, reached by these names.
inline constexpr char kTovraFamily[] = "tovra";
inline constexpr char kRobotoMonoFamily[] = "robotoMono";

// Registers the bundled fonts under "assets/fonts/" once.
void ensureFontsLoaded();

} // namespace tovra
