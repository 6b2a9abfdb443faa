#pragma once

#include "keys/vpn_key.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovra {

// The recognition step of VpnKeyNew::extractFrom, once the content is known
// (the text itself, or a subscription's body): VLESS links when the content
// holds "vless://", otherwise strict base64 of UTF-8 text holding them. A
// new key with the entries that parse, or null when none does.
std::shared_ptr<VpnKeyNew> keyFromContent(QString content, std::optional<QString> subscriptionLink);

} // namespace tovra
