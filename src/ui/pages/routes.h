#pragma once

#include "keys/vpn_key.h"

#include <QString>

class QWidget;

namespace tovra {

class StateObjects;

// The ways from one screen to another, in one place. Each opens its screen
// over the window that shows `from`; none waits for it to close.

// The settings screen, as a full page without transition.
void pushSettingsScreen(QWidget *from, StateObjects &states);
// The add-key page for `key`, or for a new key when none is given.
void pushKeyPage(QWidget *from, StateObjects &states, VpnKeyPtr key = nullptr);
// The QR key transfer screen.
void pushQrScreen(QWidget *from, StateObjects &states);
// The location picker of the connected key, as a modal dialog over the whole
// window (black veil at 50 %, not closed by a tap outside).
void showLocationPicker(QWidget *from, StateObjects &states);
// The explanation of traffic masking.
void showSniSettingsInfo(QWidget *from, StateObjects &states);
// The update dialog downloading `url`.
void showNewVersionDialog(QWidget *from, StateObjects &states, const QString &url);

} // namespace tovra
