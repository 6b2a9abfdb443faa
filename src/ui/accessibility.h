#pragma once

// What screen readers (UI Automation on Windows, AT-SPI on Linux) learn about
// the client's painted controls. The toolkit describes its own widgets; the
// controls that draw themselves get an accessible interface here: a role,
// a name (the label they draw, or for image-only buttons a catalogue text
// saying what they do), a state (pressed, selected, busy) and, where they have
// one, a value or description.

#include <QString>

class QWidget;

namespace tovra {

class AppState;

// Registers the interfaces of the painted controls with the toolkit. Called
// by every painted control on construction; only the first call does work.
void installAccessibility();

// Names `widget` for screen readers with the catalogue text of `key` in the
// current language, following every language change.
void speakAs(QWidget *widget, const AppState &appState, const QString &key);

// Sets `widget`'s accessible description to `text` (nothing when unchanged);
// a screen reader hears the change.
void describeAs(QWidget *widget, const QString &text);

// Tells screen readers that the name `widget` shows has changed (a button's
// label).
void nameChanged(QWidget *widget);

// Tells screen readers that a choice (a tab, a radio row) was selected or
// deselected.
void checkedChanged(QWidget *widget);

// Tells screen readers that `widget` appeared with text to read at once (a
// blocking layer, a status that changed).
void announce(QWidget *widget);

} // namespace tovra
