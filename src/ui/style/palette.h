#pragma once

#include <QColor>

namespace tovra::palette {

// The client's colours by name.
inline const QColor silver = QColor::fromRgba(0xFFC3C3C3);   // surfaces, dialogs, buttons
inline const QColor navy = QColor::fromRgba(0xFF02007F);     // title bars, latency bars
inline const QColor blue = QColor::fromRgba(0xFF004AAD);     // the VPN tab, spinners
inline const QColor grey7E = QColor::fromRgba(0xFF7E7E7E);   // bevel shadow, hints, version label
inline const QColor greyB1 = QColor::fromRgba(0xFFB1B1B1);   // inner bevel light
inline const QColor brightGreen = QColor::fromRgba(0xFF00FF00); // the update button, selected sort
inline const QColor statusGreen = QColor::fromRgba(0xFF2FFF82);
inline const QColor statusAmber = QColor::fromRgba(0xFFFFBB00);
inline const QColor statusRed = QColor::fromRgba(0xFFFF0000);
inline const QColor black = QColor::fromRgba(0xFF000000);
inline const QColor white = QColor::fromRgba(0xFFFFFFFF);

} // namespace tovra::palette
