// Every catalogue key that the screens read (`text(QStringLiteral("key"))` in
// src/ui and src/app, and the names given to screen readers with
// `speakAs(widget, state, QStringLiteral("key"))`) exists in both language
// tables: a mistyped key would show an empty label or a silent control.

#include "test_support.h"

#include "i18n/locale_custom.h"
#include "i18n/locale_table.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

using namespace tovra;

class TstCatalogueKeys : public QObject {
    Q_OBJECT
private slots:
    void keysReadByScreensExist()
    {
        static const QRegularExpression read(
            QStringLiteral("(?:text\\(|speakAs\\([^;]*?,)\\s*QStringLiteral\\(\"([^\"]+)\"\\)\\s*\\)"));
        QSet<QString> keys;
        for (const char *dir : {"/src/ui", "/src/app"}) {
            QDirIterator it(QStringLiteral(TOVRA_SOURCE_DIR) + QLatin1String(dir), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QString source = QString::fromUtf8(f.readAll());
                for (const QRegularExpressionMatch &m : read.globalMatch(source))
                    keys.insert(m.captured(1));
            }
        }
        // The screens read many keys; too few means the scan broke.
        QVERIFY(keys.size() > 10);
        for (const LocaleTable *table : LocaleCustom::locales())
            for (const QString &key : keys)
                QVERIFY2(table->contains(key), qPrintable(LocaleCustom::localeName(*table) + QStringLiteral(": ") + key));
    }
};

TOVRA_TEST_MAIN(TstCatalogueKeys)
#include "tst_catalogue_keys.moc"
