#pragma once

#include <QString>
#include <QStringList>

namespace tovra::fake {

// A certificate authority made for one run of the fake service, and one
// server certificate it signed for the loopback names the service answers on.
// Nothing of it outlives the folder it is written to.
struct ThrowawayCa {
    QString caFile;         // PEM certificate of the CA
    QString serverCertFile; // PEM certificate of the server, then the CA
    QString serverKeyFile;  // PEM private key of the server (EC P-256)
};

// Makes the CA and the server certificate in `folder`. The server
// certificate names every DNS name and IP address given (subject alternative
// names). Returns an empty caFile and sets *error on failure.
ThrowawayCa makeThrowawayCa(const QString &folder, const QStringList &dnsNames, const QStringList &ipAddresses, QString *error);

} // namespace tovra::fake
