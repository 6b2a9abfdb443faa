// The update dialog.

#include "scene.h"

#include "ui/pages/routes.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace tovra;
using namespace tovra::screenshots;

// The dialog part-way through a real download: a local server announces
// 1000 bytes, sends 450 and then waits, so the dialog shows 45 %. The URL
// has no "WINDOWS_TovraVPN" tail, so no other source is tried once the
// window has gone.
TOVRA_SCENE("new-version")
{
    auto *server = new QTcpServer(&ctx.window);
    if (!server->listen(QHostAddress::LocalHost, 0))
        return;
    QObject::connect(server, &QTcpServer::newConnection, server, [server] {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                if (socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\n" +
                              QByteArray(450, 'x'));
            });
        }
    });
    showNewVersionDialog(ctx.screen(), ctx.states,
                         QStringLiteral("http://127.0.0.1:%1/files/TovraVPN_1.5.0_setup.exe").arg(server->serverPort()));
    ctx.wait(600);
}
