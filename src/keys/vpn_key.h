#pragma once

#include "backend/network_requests.h"
#include "keys/vless_location.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <QCoro/QCoroTask>

// The records' JSON operations name the JSON library's type only; their
// callers include <nlohmann/json.hpp> themselves.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tovra {

class AllowedDomains;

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

// A part of the stored key list's text, sharing the list's memory (the
// preference store's value): no copy is made.
struct StoredText {
    QByteArray whole;
    qsizetype from = 0;
    qsizetype size = 0;

    std::string_view view() const { return std::string_view(whole.constData() + from, std::size_t(size)); }
    // The same part of `text`, which holds it at `at`.
    StoredText movedTo(const QByteArray &text, qsizetype at) const { return {text, at, size}; }
};

// The stored "vlessStatics" of a key read from the stored list (an empty
// text when it was absent or null).
struct StoredEntries {
    StoredText text;
    QString keyTitle;      // the key's title as stored, for the debug lines
    std::size_t count = 0; // the elements stored
};

// The entries of a key. A key read from the stored list keeps them as their
// stored text until something needs them (connecting, the location picker,
// the key page, a refresh, the command-line tool): they are read then, by
// the same tolerant rules, on the thread that uses the key (the event loop's).
// Otherwise a plain list. A change is a list that differs from the one read
// (entries added, removed, replaced or reordered); entries themselves are
// never changed in place.
class VlessStatics {
public:
    using List = std::vector<VlessStaticPtr>;

    VlessStatics() = default;
    VlessStatics(List entries) : m_entries(std::move(entries)) {}
    explicit VlessStatics(std::shared_ptr<const StoredEntries> stored) : m_stored(std::move(stored)) {}
    VlessStatics &operator=(List entries)
    {
        m_entries = std::move(entries);
        m_stored.reset();
        m_read = true;
        return *this;
    }

    const List &list() const { return read(); }
    List &list() { return read(); }
    operator const List &() const { return read(); }

    List::iterator begin() { return read().begin(); }
    List::iterator end() { return read().end(); }
    List::const_iterator begin() const { return read().begin(); }
    List::const_iterator end() const { return read().end(); }
    std::size_t size() const { return read().size(); }
    bool empty() const { return read().empty(); }
    const VlessStaticPtr &front() const { return read().front(); }
    const VlessStaticPtr &back() const { return read().back(); }
    const VlessStaticPtr &operator[](std::size_t i) const { return read()[i]; }
    VlessStaticPtr &operator[](std::size_t i) { return read()[i]; }
    void push_back(VlessStaticPtr e) { read().push_back(std::move(e)); }
    void reserve(std::size_t n) { read().reserve(n); }
    void clear() { read().clear(); }

    // The stored text, while the entries are those it holds: not read yet,
    // or read and not changed since (none otherwise).
    const StoredEntries *unchangedStoredForm() const;
    // The stored elements, without reading them.
    std::size_t storedCount() const { return m_stored ? m_stored->count : 0; }
    bool isRead() const { return !m_stored || m_read; }
    // The same stored text, in another text of the list.
    void replaceStoredForm(std::shared_ptr<const StoredEntries> moved);

private:
    List &read() const;

    mutable List m_entries;
    std::shared_ptr<const StoredEntries> m_stored;
    mutable bool m_read = false;
    // The entries as read, to tell whether they were changed since.
    mutable List m_asRead;
};

// Where a key read from the stored list came from: its object's text and
// the members as they were read.
struct StoredKey {
    StoredText text;
    QString id;
    QString title;
    std::optional<QString> subscriptionLink;
    std::shared_ptr<const StoredEntries> entries;
};

// How the service's own keys are told and fetched: the allowed-domain list
// (read when a key is looked at; none, or an empty list, makes every key the
// service's own) and the mirror hosts whose path the service's subscriptions
// are fetched from in turn (settings "subscriptionMirrorHosts"; the link's
// own host is never contacted).
struct KeySources {
    QStringList subscriptionMirrorHosts;
    QPointer<const AllowedDomains> allowedDomains;

    // The allowed-domain list now.
    QStringList domains() const;
};

// One access key: an ordered list of servers. Keys and entries are shared by
// reference; the key store owns the keys.
struct VpnKeyNew {
    QString id; // random UUID given at import; editing keeps it
    QString title;
    std::optional<QString> subscriptionLink; // the "https://" link the list came from
    VlessStatics vlessStatics;
    // Set for a key read from the stored list: the text it was read from.
    std::shared_ptr<const StoredKey> stored;

    // Runtime only, never stored; they point at elements of vlessStatics.
    VlessStaticPtr autoVlessStatic;    // the balancer's choice while connected
    VlessStaticPtr currentVlessStatic; // the user's forced choice while connected

    OrderedJson toJson() const;
    // Null when the key must be dropped; bad entries are dropped on their own.
    static std::shared_ptr<VpnKeyNew> fromJson(const OrderedJson &json);
    // The stored text, while the key is the one it holds (none otherwise):
    // such a key is written back as that text, byte for byte.
    const StoredText *unchangedStoredText() const;
    // After a save: the key as `written` (a copy of it made for the save)
    // now stands in `text` at `at` (`size` bytes), its stored entries at
    // `entriesAt` (-1 when they were written anew).
    void moveStoredText(const VpnKeyNew &written, const QByteArray &text, qsizetype at, qsizetype size, qsizetype entriesAt);

    // Whole-request limit of every subscription request.
    static constexpr std::chrono::milliseconds kRequestTimeout{5000};

    // Makes a new key from VLESS links, a base64 text of them, or an
    // "https://" subscription link (the service's own fetched through the
    // mirrors of `sources`). Null when nothing usable was found.
    // `requestTimeout` exists for tests; callers use the default. `requests`,
    // the run's registry of requests, follows the subscription's requests
    // (null: none).
    static QCoro::Task<std::shared_ptr<VpnKeyNew>> extractFrom(QString text, KeySources sources,
                                                               std::chrono::milliseconds requestTimeout = kRequestTimeout,
                                                               NetworkRequestsRef requests = {});
    // True for the service's own keys (by the allowed-domain list); an
    // empty list makes every text the service's own.
    static bool isTovraKey(const QString &text, const QStringList &allowedDomains);
    // The entries' links joined by "\n", UTF-8, standard base64 with padding.
    static QString collectVlessStaticsToBase64(const VpnKeyNew &key);
};

using VpnKeyPtr = std::shared_ptr<VpnKeyNew>;

// Stored text nested deeper than this (arrays and objects within each
// other, the list itself counting one) is unreadable, like any bad text.
// Real keys nest five deep.
constexpr int kMaxStoredNesting = 256;

// The stored key list (the JSON array kept under "vpn-keys-new") as read
// at start: the keys that VpnKeyNew::fromJson() accepts, in order, by the
// same rules, their entries left as text; and the elements that are not
// such keys (not an object, a member of the wrong type, a number out of
// range, nesting past kMaxStoredNesting, anything), kept as their text so
// that the list is written back with them.
struct StoredKeyList {
    std::vector<VpnKeyPtr> keys;
    std::vector<StoredText> unreadable;
};
// None when the text as a whole is not a JSON array (or not UTF-8). The
// text is read piece by piece: no parsing buffer larger than one element
// of a key's entries or one of its other members.
std::optional<StoredKeyList> readStoredKeys(const QByteArray &utf8);
// The keys alone, every key's entries read.
std::optional<std::vector<VpnKeyPtr>> readStoredKeyList(const QByteArray &utf8);
// Reads stored entries one at a time, handing each kept one to `take`
// (with the debug lines of a key's loading); the number kept.
std::size_t readStoredEntries(const StoredEntries &stored, const std::function<void(VlessStaticPtr)> &take);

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
