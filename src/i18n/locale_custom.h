#pragma once

#include "i18n/locale_table.h"

#include <QList>
#include <QString>

namespace tovra {

// The client's text catalogue: every user-visible text of the screens by key,
// in Russian (the default) or English. One catalogue object lives in the
// application state; screens fetch their texts from it when they rebuild.
// It is a plain object: whoever switches the language notifies the screens.
class LocaleCustom {
public:
    // `supportAccount`: the support account's name (settings
    // "supportAccount"), the end of the beta release notice.
    explicit LocaleCustom(QString supportAccount = QString());

    // The two language tables. They live for the whole process and are
    // told apart by identity, never by content.
    static const LocaleTable &russian();
    static const LocaleTable &english();

    // Russian first, English second; the language picker and the restore of
    // the saved language walk them in this order.
    static QList<const LocaleTable *> locales();

    // "Русский", "English", or "" for any table that is not one of the two.
    // Not a catalogue text: each language is always named in its own tongue,
    // and the name is also the stored form of the choice.
    static QString localeName(const LocaleTable &table);

    // The key's text in the current language; "" for an unknown key.
    // The beta release notice ends with the support account's name,
    // appended here so that every language shows it.
    QString text(const QString &key) const;

    // Makes the table current when it is one of the two languages; any other
    // table (a copy included) leaves the current language as it is.
    void changeLocale(const LocaleTable &table);

    const LocaleTable &currentLocale() const { return *m_current; }

private:
    const LocaleTable *m_current;
    QString m_supportAccount;
};

} // namespace tovra
