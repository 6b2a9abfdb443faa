#pragma once

#include "keys/vless_location.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <QCoro/QCoroTask>

// The records' JSON operations name the JSON library's type only; their
// callers include <nlohmann/json.hpp> themselves.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tovra {

using OrderedJson = nlohmann::ordered_json;

// Transport settings of an "xhttp" server.
struct XhttpParams {
    QString mode;
    QString path;

    OrderedJson toJson() const;
    // Needs "mode" and "path" as strings.
    static std::optional<XhttpParams> fromJson(const OrderedJson &json);
    bool operator==(const XhttpParams &) const = default;
};

// Transport settings of a "ws" server.
struct WsParams {
    QString path;
    QString host;

    OrderedJson toJson() const;
    // "path" and "host" default to "" when absent.
    static std::optional<WsParams> fromJson(const OrderedJson &json);
    bool operator==(const WsParams &) const = default;
};

// TLS fragmentation settings, passed on to the core as text.
struct FragmentParams {
    QString packets;
    QString length; // stored as "lenght"
    QString interval;

    OrderedJson toJson() const;
    // Needs "packets", "lenght" and "interval" as strings.
    static std::optional<FragmentParams> fromJson(const OrderedJson &json);
    bool operator==(const FragmentParams &) const = default;
};

// One VLESS server of a key.
struct VlessStaticNew {
    QString staticLink; // the whole link, fragment included; holds the user id: never log it
    QString tag;        // random UUID made at parsing; the outbound's tag towards the core
    QString title;
    std::optional<VlessLocationNew> location;
    QString address;
    int port = 0;
    QString uuid; // the VLESS user id: never log it
    QString sni;
    QString security; // "tls" or "reality"
    std::optional<QString> publicKey;
    std::optional<QString> shortId;
    QString fingerprint;
    std::optional<QString> flow;
    QString type; // transport name as the link spells it
    std::optional<XhttpParams> xhttpParams;
    std::optional<WsParams> wsParams;
    std::optional<QStringList> alpn; // none rather than empty
    std::optional<FragmentParams> fragmentParams;
    std::optional<int> muxConcurrency;
    QStringList tags;

    // Runtime only, never stored: last latency in ms, kPingFailed when the probe failed.
    std::optional<int> ping;
    static constexpr int kPingFailed = 99999999;

    // The stored form, keys in their fixed order.
    OrderedJson toJson() const;
    // Tolerant reading of a stored entry; null when the entry must be dropped.
    static std::shared_ptr<VlessStaticNew> fromJson(const OrderedJson &json);
    // Parses one VLESS link; null when the link is rejected or broken.
    static std::shared_ptr<VlessStaticNew> fromStaticLink(const QString &link);

    bool operator==(const VlessStaticNew &) const = default;
};

using VlessStaticPtr = std::shared_ptr<VlessStaticNew>;

// One access key: an ordered list of servers. Keys and entries are shared by
// reference; the key store owns the keys.
struct VpnKeyNew {
    QString id; // random UUID given at import; editing keeps it
    QString title;
    std::optional<QString> subscriptionLink; // the "https://" link the list came from
    std::vector<VlessStaticPtr> vlessStatics;

    // Runtime only, never stored; they point at elements of vlessStatics.
    VlessStaticPtr autoVlessStatic;    // the balancer's choice while connected
    VlessStaticPtr currentVlessStatic; // the user's forced choice while connected

    OrderedJson toJson() const;
    // Null when the key must be dropped; bad entries are dropped on their own.
    static std::shared_ptr<VpnKeyNew> fromJson(const OrderedJson &json);

    // Whole-request limit of every subscription request.
    static constexpr std::chrono::milliseconds kRequestTimeout{5000};

    // Makes a new key from VLESS links, a base64 text of them, or an
    // "https://" subscription link. Null when nothing usable was found.
    // `requestTimeout` exists for tests; callers use the default.
    static QCoro::Task<std::shared_ptr<VpnKeyNew>> extractFrom(QString text,
                                                               std::chrono::milliseconds requestTimeout = kRequestTimeout);
    // True for the service's own keys (by the allowed-domain list); an
    // empty list makes every text the service's own.
    static bool isTovraKey(const QString &text);
    // The entries' links joined by "\n", UTF-8, standard base64 with padding.
    static QString collectVlessStaticsToBase64(const VpnKeyNew &key);
};

using VpnKeyPtr = std::shared_ptr<VpnKeyNew>;

// Stored text nested deeper than this (arrays and objects within each
// other, the list itself counting one) is unreadable, like any bad text.
// Real keys nest five deep.
constexpr int kMaxStoredNesting = 256;

// Reads the stored key list (the JSON array kept under "vpn-keys-new"): the
// keys that VpnKeyNew::fromJson() accepts, in order, by the same rules; none
// when the text is not a JSON array (or not JSON, or nested too deep). The
// text is read without a tree of the whole text; a long list on two threads.
std::optional<std::vector<VpnKeyPtr>> readStoredKeyList(const QByteArray &utf8);
// Frees what readStoredKeyList() keeps on the calling thread for the next
// read (its parsers' buffers, several times the longest text read there).
void releaseStoredKeyReaderMemory();

// The stored form of an earlier version, read once for migration.
struct VpnKey {
    std::optional<QString> id;
    QString title;
    QString access; // the key text the user once entered
    std::optional<QString> initIsAuto;
    std::optional<QString> initCurrentVlessStaticTitle;
    std::optional<QString> sni;
    std::optional<QString> base64;
    std::optional<QString> lastLocationWin;

    // None when "title" or "access" is missing or not a string.
    static std::optional<VpnKey> fromJson(const OrderedJson &json);
};

// Reads the legacy key list (the JSON array kept under "Vpn-keys"): each
// element read by VpnKey::fromJson(), none for an element it refuses; none
// as a whole when the text is not a JSON array (or not JSON, or nested too
// deep).
std::optional<std::vector<std::optional<VpnKey>>> readLegacyKeyList(const QByteArray &utf8);

// Conversions between Qt strings and the JSON library's UTF-8 strings.
inline std::string toStd(const QString &s)
{
    return s.toStdString();
}
inline QString fromStd(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace tovra
