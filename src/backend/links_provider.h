#pragma once

#include "backend/network_requests.h"
#include "backend/http_request.h"
#include "core/result.h"
#include "core/test_peer.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <optional>

namespace tovra {

struct LinksProviderOptions {
    std::chrono::milliseconds period{900000};      // between fetches
    std::chrono::milliseconds requestLimit{10000}; // the whole request
    NetworkRequestsRef requests;                   // the run's registry of requests (none: none followed)
    QMap<QString, QString> defaultLinks;           // settings "defaultLinks"
    AdminApi admin;                                // where the links are fetched
};

// The service's outward links. Each has a default from the settings
// ("defaultLinks"); the admin back-end overrides them at creation and every
// 15 minutes, and a failed fetch puts all ten back to their defaults. Every
// fetch ends with exactly one changed().
class LinksProvider : public QObject {
    Q_OBJECT
    friend struct TestPeer;

public:
    using Options = LinksProviderOptions;

    // The ten JSON keys, in their order.
    static const QStringList &keys();

    explicit LinksProvider(QObject *parent = nullptr) : LinksProvider(Options(), parent) {}
    LinksProvider(Options options, QObject *parent = nullptr);

    // How many links the catalogue holds: the length of keys().
    static constexpr int kLinkCount = 10;

    // The ten values a 200 answer's decoded body gives, in the order of
    // keys(): a text, or none (a missing or null member: the default); the
    // error when the body is not an object or a member is neither.
    using Answer = std::array<std::optional<QString>, kLinkCount>;
    static Result<Answer> readAnswer(const QJsonValue &data);

    // The current value of a link by its JSON key ("" for an unknown key).
    QString link(const QString &key) const;
    QString botLink() const { return m_values[0]; }
    QString email() const { return m_values[1]; }
    QString supportLink() const { return m_values[2]; }
    QString siteLink() const { return m_values[3]; }
    QString loginLk() const { return m_values[4]; }
    QString tgkLink() const { return m_values[5]; }
    QString privacyPolicy() const { return m_values[6]; }
    QString conditions() const { return m_values[7]; }
    QString faqLink() const { return m_values[8]; }
    QString buyLink() const { return m_values[9]; }

    const QTimer &timer() const { return m_timer; }

signals:
    void changed();

private:
    // One fetch from "<admin base>/app_links".
    QCoro::Task<> _getLinks();
    void _resetToDefaults();
    QString defaultValue(int index) const;

    std::array<QString, kLinkCount> m_values;
    Options m_options;
    QTimer m_timer;
};

} // namespace tovra
