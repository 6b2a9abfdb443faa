#pragma once

// A preference file as the client stores it ("shared_preferences.json": the
// key list as compact JSON text under "vpn-keys-new"), holding `count` keys
// of one server each, written as text so that a test or benchmark can give a
// real client process a store of any length without building the records.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace tovra::test {

// The stored key list: `count` keys titled "Key 0", "Key 1", ..., each with
// one server.
inline QByteArray storedKeyList(int count)
{
    QByteArray out;
    out.reserve(qsizetype(count) * 640 + 2);
    out += '[';
    for (int k = 0; k < count; ++k) {
        if (k)
            out += ',';
        const QByteArray n = QByteArray::number(k);
        const QByteArray id = QByteArray::number(k).rightJustified(12, '0');
        const QByteArray address = "10." + QByteArray::number((k / 65536) % 256) + '.' +
                                   QByteArray::number((k / 256) % 256) + '.' + QByteArray::number(k % 256);
        const QByteArray uuid = "11111111-1111-4111-8111-" + id;
        out += "{\"id\":\"00000000-0000-4000-8000-" + id + "\",\"title\":\"Key " + n +
               "\",\"subscriptionLink\":null,\"vlessStatics\":[{\"staticLink\":\"vless://" + uuid + '@' + address +
               ":443?security=tls&sni=s" + n + ".example&type=tcp#Germany " + n + "\",\"tag\":\"22222222-2222-4222-8222-" +
               id + "\",\"title\":\"Germany " + n + "\",\"location\":\"Germany\",\"address\":\"" + address +
               "\",\"port\":443,\"uuid\":\"" + uuid + "\",\"sni\":\"s" + n +
               ".example\",\"security\":\"tls\",\"publicKey\":null,\"shortId\":null,\"fingerprint\":\"chrome\","
               "\"flow\":null,\"type\":\"tcp\",\"xhttpParams\":null,\"wsParams\":null,\"alpn\":null,"
               "\"fragmentParams\":null,\"muxConcurrency\":null,\"tags\":[]}]}";
    }
    out += ']';
    return out;
}

// The whole preference file with that list.
inline QByteArray preferenceFileWithKeys(int count)
{
    QByteArray list = storedKeyList(count);
    // The list is a JSON string in the file: its quotes escaped (it holds no
    // backslash or control character).
    list.replace('"', "\\\"");
    return "{\"vpn-keys-new\":\"" + list + "\"}";
}

// Writes that file at `path` (its folder made); false when it cannot.
inline bool writePreferenceFileWithKeys(const QString &path, int count)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(preferenceFileWithKeys(count)) >= 0;
}

// A preference file as an earlier version left it for migration: the legacy
// key list `legacyList` (its JSON text) under "Vpn-keys" beside the key list
// `storedList` (its JSON text) under "vpn-keys-new".
inline QByteArray preferenceFileWithLegacyKeys(const QByteArray &legacyList, const QByteArray &storedList)
{
    const QJsonObject store{{QStringLiteral("Vpn-keys"), QString::fromUtf8(legacyList)},
                            {QStringLiteral("vpn-keys-new"), QString::fromUtf8(storedList)}};
    return QJsonDocument(store).toJson(QJsonDocument::Compact);
}

} // namespace tovra::test
