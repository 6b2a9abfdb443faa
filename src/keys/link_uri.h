#pragma once

#include "core/result.h"

#include <QHash>
#include <QString>

#include <optional>

namespace tovra {

// A URI split into its pieces (RFC 3986). The host is lower case, an IPv6
// literal without its brackets; the other pieces are as the text spells them.
struct LinkUri {
    QString scheme;
    std::optional<QString> userInfo;
    QString host;
    std::optional<int> port; // none when the text has no port
    QString path;
    std::optional<QString> query;
    std::optional<QString> fragment;
};

// Parses `text` as a URI. Errors never quote the text (it may hold a user id).
Result<LinkUri> parseLinkUri(const QString &text);

// Decodes a query as form data: split at "&", each part at its first "=",
// "+" is a space, "%" with two hexadecimal digits is an escaped byte (any
// other "%" stays literal), bytes are UTF-8. A part without "=" has the empty
// value, a part starting with "=" is ignored, a later name wins.
Result<QHash<QString, QString>> decodeFormQuery(const QString &query);

} // namespace tovra
