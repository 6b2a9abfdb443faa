#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringView>

// The client's debug output (development console). Never carries a server
// link, a user id, a secret or a generated configuration.
Q_DECLARE_LOGGING_CATEGORY(lcTovra)

#define TDEBUG() qCDebug(lcTovra).noquote().nospace()

namespace tovra {

// The most characters of outside text (an answer body, a server's error
// text, a title read from a link) that one debug line quotes.
inline constexpr qsizetype kDebugQuoteLimit = 2048;

// Outside text for a debug line: at most `limit` characters, and when there
// was more, " ... (N characters in all)" instead of the rest.
QString quoteOutside(QStringView text, qsizetype limit = kDebugQuoteLimit);
// The same for UTF-8 bytes; only the beginning is decoded.
QString quoteOutside(const QByteArray &utf8, qsizetype limit = kDebugQuoteLimit);

} // namespace tovra
