#include "i18n/locale_custom.h"

#include "i18n/locale_texts.h"

namespace tovra {

namespace {

// The texts that end with the support account's name, which is configuration.
const QString &supportNoticeKey()
{
    static const QString key = QStringLiteral("betaVersionNotificationWindows");
    return key;
}

} // namespace

LocaleCustom::LocaleCustom(QString supportAccount) : m_current(&russian()), m_supportAccount(std::move(supportAccount)) {}

const LocaleTable &LocaleCustom::russian()
{
    static const LocaleTable table(i18n_detail::russianRows());
    return table;
}

const LocaleTable &LocaleCustom::english()
{
    static const LocaleTable table(i18n_detail::englishRows());
    return table;
}

QList<const LocaleTable *> LocaleCustom::locales()
{
    return {&russian(), &english()};
}

QString LocaleCustom::localeName(const LocaleTable &table)
{
    if (&table == &russian())
        return QStringLiteral("Русский");
    if (&table == &english())
        return QStringLiteral("English");
    return QString();
}

QString LocaleCustom::text(const QString &key) const
{
    QString result = m_current->text(key);
    if (key == supportNoticeKey() && !result.isEmpty())
        result += m_supportAccount;
    return result;
}

void LocaleCustom::changeLocale(const LocaleTable &table)
{
    if (&table == &russian() || &table == &english())
        m_current = &table;
}

} // namespace tovra
