#include "debug.h"

Q_LOGGING_CATEGORY(lcTovra, "tovra", QtDebugMsg)

namespace tovra {

namespace {

QString lengthNote(qsizetype total, const char *unit)
{
    return QStringLiteral(" ... (%1 %2 in all)").arg(total).arg(QLatin1String(unit));
}

} // namespace

QString quoteOutside(QStringView text, qsizetype limit)
{
    if (text.size() <= limit)
        return text.toString();
    qsizetype cut = limit;
    // Never split a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut).toString() + lengthNote(text.size(), "characters");
}

QString quoteOutside(const QByteArray &utf8, qsizetype limit)
{
    // A character takes at most four bytes: decoding this much is enough.
    if (utf8.size() <= limit)
        return QString::fromUtf8(utf8);
    QString head = QString::fromUtf8(utf8.left(limit * 4 < utf8.size() ? limit * 4 : utf8.size()));
    qsizetype cut = head.size() < limit ? head.size() : limit;
    if (cut > 0 && head.at(cut - 1).isHighSurrogate())
        --cut;
    head.truncate(cut);
    return head + lengthNote(utf8.size(), "bytes");
}

} // namespace tovra
