#pragma once

#include "core/result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovra {

// One release as the admin back-end describes it. Every member is required
// with its type ("user_message" may be null).
struct AppVersion {
    QString version;
    QString os;
    QStringList downloadUrls; // may be empty; the first one is used
    bool isStable = false;
    bool hasBeta = false;
    bool isBeta = false;
    bool isForbidden = false;
    bool isUndesired = false;
    bool isDeprecated = false;
    std::optional<QString> userMessage;

    bool hasDownloadUrl() const { return !downloadUrls.isEmpty(); }

    // The record, or the name of the first member that is missing or of
    // another type.
    static Result<AppVersion> fromJson(const QJsonObject &json);
    // A missing or null member gives none without a message; a malformed
    // record writes "ERROR: AppVersion.fromJson: <error>" to the debug output
    // and gives none.
    static std::optional<AppVersion> fromMember(const QJsonValue &value);

    bool operator==(const AppVersion &) const = default;
};

// The three releases of a 200 answer to the version check.
struct VersionAnswer {
    std::optional<AppVersion> current;
    std::optional<AppVersion> next; // "new_version"
    std::optional<AppVersion> old;

    // From the decoded body: an error when it is not an object or one of the
    // three members is neither an object nor null; a malformed release gives
    // none for that release alone (with its debug line).
    static Result<VersionAnswer> fromBody(const QJsonValue &data);
};

} // namespace tovra
