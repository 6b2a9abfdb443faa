#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

namespace tovra::installer {

// What the stand-in installer does when it runs.
struct Behaviour {
    int exitCode = 0;
    QByteArray errorOutput; // written to its standard error
    int sleepMs = 0;        // before it exits
    int crashSignal = 0;    // not 0: it ends by this signal (a crash) instead of exiting
};

// The stand-in installer program followed by its behaviour line.
QByteArray withBehaviour(const QByteArray &program, const Behaviour &behaviour);

// A throw-away code-signing authority and the signers it issued, in a folder
// of the caller's. Signing appends the trailer the client checks:
// <content> <detached CMS signature, DER> <its length, 4 bytes LE> "TOVRASIG".
class CodeSigning {
public:
    CodeSigning();
    ~CodeSigning();
    CodeSigning(const CodeSigning &) = delete;
    CodeSigning &operator=(const CodeSigning &) = delete;

    // Makes the authority; its certificate goes to `folder`/code-signing-ca.pem.
    bool create(const QString &folder, QString *error);
    QString caFile() const { return m_caFile; }

    enum class Issuer { Trusted, Untrusted };
    enum class Usage { CodeSigning, ServerOnly };
    // A signer certificate with the subject's common name `commonName`,
    // issued by the authority (Trusted) or by a second one that nobody
    // trusts (Untrusted).
    bool addSigner(const QString &id, const QString &commonName, Issuer issuer = Issuer::Trusted,
                   Usage usage = Usage::CodeSigning);
    // `content` with the trailer of a signature by signer `id` over it;
    // empty on failure.
    QByteArray sign(const QByteArray &content, const QString &id) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    QString m_caFile;
};

} // namespace tovra::installer
