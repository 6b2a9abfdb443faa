// The QR key transfer screen.

#include "scene.h"

#include "ui/pages/routes.h"

using namespace tovra;
using namespace tovra::screenshots;

// The screen as the user first sees it: registering its code with the
// back-end (no answer can have come back within the scene's wait).
TOVRA_SCENE("qr")
{
    pushQrScreen(ctx.screen(), ctx.states);
}
