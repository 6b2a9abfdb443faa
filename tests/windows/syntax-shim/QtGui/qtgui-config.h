// The Windows compile check only (never built into anything): the installed
// Qt is configured for Linux, and its QtGui configuration turns on the X11
// platform. A Windows Qt has none, so the X11 native interfaces
// (QNativeInterface::QX11Application, the GLX context) are left out here as
// they are there. Every other setting is the installed one.
#include_next <QtGui/qtgui-config.h>

#undef QT_FEATURE_xcb
#define QT_FEATURE_xcb -1
#undef QT_FEATURE_xcb_glx_plugin
#define QT_FEATURE_xcb_glx_plugin -1
