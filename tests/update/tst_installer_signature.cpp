// The installer's signature check on real files: signed stand-in installers
// and every way a file can fail it.

#include "installer_kit.h"
#include "test_support.h"
#include "update/installer_signature.h"
#include "update/update_native.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tovra;

namespace {

// Expected signer in every call of the check but one, which passes an empty name. Three of the
// four signers carry it too, so their rows differ in something other than the name.
const QString kPublisher = QStringLiteral("Tovra Test Publisher");

} // namespace

class InstallerSignatureTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed before the directory it was created in is removed.
    installer::CodeSigning m_signing;
    // The unsigned bytes. Signing appends to them, so in a signed file an offset below
    // m_program.size() is program and one from there on is signature.
    QByteArray m_program;

    // Returns a null string if the file can't be opened or takes fewer bytes than given. All rows
    // share one name, and truncation keeps a short row, such as the empty one, from ending in a
    // longer row's bytes. The file is closed on return, so the check reads complete data.
    QString write(const QByteArray &data)
    {
        const QString path = m_dir.filePath(QStringLiteral("update.exe"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_signing.create(m_dir.path(), &error), qPrintable(error));
        QVERIFY(m_signing.addSigner(QStringLiteral("good"), kPublisher));
        QVERIFY(m_signing.addSigner(QStringLiteral("other"), QStringLiteral("Another Publisher")));
        QVERIFY(m_signing.addSigner(QStringLiteral("untrusted"), kPublisher, installer::CodeSigning::Issuer::Untrusted));
        QVERIFY(m_signing.addSigner(QStringLiteral("server"), kPublisher, installer::CodeSigning::Issuer::Trusted,
                                    installer::CodeSigning::Usage::ServerOnly));
        QFile program(QStringLiteral(TOVRA_INSTALLER_EXE));
        QVERIFY(program.open(QIODevice::ReadOnly));
        m_program = installer::withBehaviour(program.readAll(), {});
    }

    void check_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("extraCaFiles");
        QTest::addColumn<QString>("failure"); // empty: passes

        const QStringList ca{m_signing.caFile()};
        const QByteArray good = m_signing.sign(m_program, QStringLiteral("good"));
        // More than 12 added bytes mean that size() - 9, changed further down, is sure to lie in
        // the added part.
        QVERIFY(good.size() > m_program.size() + 12);

        QTest::newRow("signed by the publisher") << good << ca << QString();
        QTest::newRow("unsigned") << m_program << ca << QStringLiteral("the file is not signed");
        QTest::newRow("empty") << QByteArray() << ca << QStringLiteral("the file is not signed");

        QByteArray changed = good;
        // XOR flips one bit, so the byte differs whatever it was, and the file keeps its length.
        changed[m_program.size() / 2] = char(changed[m_program.size() / 2] ^ 0x01);
        QTest::newRow("a changed byte") << changed << ca << QStringLiteral("the file was changed after it was signed");

        QByteArray appended = good;
        // The signature's own bytes stay intact and only move up by one.
        appended.insert(m_program.size(), "x");
        QTest::newRow("a byte added before the signature")
            << appended << ca << QStringLiteral("the file was changed after it was signed");

        QByteArray damaged = good;
        // The last 8 bytes are untouched, so the file still counts as signed and the error is
        // about damage, not a missing signature.
        damaged[damaged.size() - 9] = char(0x7f); // the length's top byte
        QTest::newRow("a damaged trailer") << damaged << ca << QStringLiteral("the file's signature is damaged");

        // The same bytes as in the passing row; without the extra CA file nothing vouches for the
        // test authority.
        QTest::newRow("the authority not trusted") << good << QStringList() << QStringLiteral("the signer is not trusted");
        QTest::newRow("an untrusted signer")
            << m_signing.sign(m_program, QStringLiteral("untrusted")) << ca << QStringLiteral("the signer is not trusted");
        QTest::newRow("another publisher") << m_signing.sign(m_program, QStringLiteral("other")) << ca
                                           << QStringLiteral("the file is signed by another publisher");
        QTest::newRow("not a code-signing certificate") << m_signing.sign(m_program, QStringLiteral("server")) << ca
                                                        << QStringLiteral("the signer's certificate is not for code signing");
    }

    void check()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, extraCaFiles);
        QFETCH(QString, failure);
        const QString path = write(file);
        QVERIFY(!path.isEmpty());
        const Status status = checkInstallerSignature(path, kPublisher, extraCaFiles);
        // An empty failure asks for both ok() and an empty error().
        QCOMPARE(status.ok(), failure.isEmpty());
        QCOMPARE(status.error(), failure);
    }

    void missingFileAndEmptyPublisher()
    {
        QCOMPARE(checkInstallerSignature(m_dir.filePath(QStringLiteral("none.exe")), kPublisher, {m_signing.caFile()}).error(),
                 QStringLiteral("the file cannot be read"));
        const QString path = write(m_signing.sign(m_program, QStringLiteral("good")));
        // An empty publisher must match nobody. If it matched everybody, a missing setting would
        // switch the name check off.
        QCOMPARE(checkInstallerSignature(path, QString(), {m_signing.caFile()}).error(),
                 QStringLiteral("the file is signed by another publisher"));
    }

    // The check lives in the update's module, loaded on first use; a module
    // that cannot be loaded is an error that says why, never a pass.
    void updateModuleLoadFailuresAreErrors_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/") + update_native::fileName()
                                 << QStringLiteral("not found in /nonexistent/");
        // Another module of this build: a library without this entry point.
        QTest::newRow("no entry point") << QStringLiteral(TOVRA_RUN_DIR "/tovra_xray_api.so")
                                        << QStringLiteral("no entry point " TOVRA_UPDATE_NATIVE_ENTRY);
    }
    void updateModuleLoadFailuresAreErrors()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        // The list holds one path, so no other candidate can hide the failure.
        const auto loaded = update_native::loadFrom({file});
        QVERIFY(!loaded);
        QVERIFY2(loaded.error().startsWith(QLatin1String("update module not loaded (")), qPrintable(loaded.error()));
        QVERIFY2(loaded.error().contains(reason), qPrintable(loaded.error()));
        // After the failed load the real module must still be available, in the version this build
        // expects.
        const auto real = update_native::module();
        QVERIFY2(real, qPrintable(real.error()));
        QCOMPARE(real.value()->version, update_native::kVersion);
    }
};

TOVRA_TEST_MAIN(InstallerSignatureTest)
#include "tst_installer_signature.moc"
