#pragma once

#include "core/result.h"

#include <QJsonValue>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace tovra {

class Api;
class Preferences;

// The allowed SNI host names (the masks), kept in memory and in the
// preference store "snis". The application state holds one and forwards its
// changed() as its own notification.
class AllowedSnis : public QObject {
    Q_OBJECT
public:
    // The list is saved in `preferences`, which outlives this object.
    explicit AllowedSnis(Preferences &preferences, QObject *parent = nullptr);

    const QStringList &snis() const { return m_snis; }

    // Starts from the saved list, asks the key API and keeps the texts of a
    // 200 answer's "snis" (saved when there is at least one; the saved list
    // stays otherwise). Notifies only when an answer was read. A malformed
    // answer writes "Error parse SNIs: <error>" to the log file and leaves the
    // list as far as it got. `api` must outlive the call.
    QCoro::Task<> getAllowedSnis(Api *api);

    // The texts among the "snis" member of a 200 answer's decoded body, in
    // order; the error (for "Error parse SNIs: ") when the body is not an
    // object or "snis" is not a list.
    static Result<QStringList> readAnswer(const QJsonValue &data);

signals:
    void changed();

private:
    Preferences &m_preferences;
    QStringList m_snis;
};

} // namespace tovra
