/*
 * Runs one SFTP transfer on its own thread and hands its reports to the owner's thread as queued
 * calls. Both sides share a control block, which carries the cancellation and the count of bytes
 * not yet taken.
 */
#include "sftp_download.h"

#include "update/sftp_control.h"
#include "update/update_native.h"

namespace tovra {

struct SftpDownload::Control : SftpControl {};

SftpDownload::SftpDownload(QObject *parent) : QObject(parent), m_control(std::make_shared<Control>())
{
    qRegisterMetaType<tovra::SftpDownload::Failure>();
    // Connected before any outside slot can be, so isRunning() is already false when those slots
    // run.
    connect(this, &SftpDownload::finished, this, [this] { m_done = true; });
}

SftpDownload::~SftpDownload()
{
    // Must precede the join: blocks are taken on this thread, so a download thread waiting for
    // room would otherwise never wake.
    m_control->cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void SftpDownload::start(const SftpSource &source)
{
    // A finished thread stays joinable until the destructor joins it, so one object serves a
    // single download.
    if (m_thread.joinable())
        return;
    m_thread = std::thread(&SftpDownload::run, m_control, source, this);
}

void SftpDownload::cancel()
{
    m_control->cancel();
}

// Runs on the download thread. `self` lives until this returns (its
// destructor joins the thread); reports reach it only through queued calls.
void SftpDownload::run(std::shared_ptr<Control> control, SftpSource source, SftpDownload *self)
{
    SftpEvents events;
    events.finished = [self](Failure failure, const QString &error) {
        QMetaObject::invokeMethod(
            self, [self, failure, error] { emit self->finished(failure, error); }, Qt::QueuedConnection);
    };
    events.sizeKnown = [self](qint64 size) {
        QMetaObject::invokeMethod(
            self, [self, size] { emit self->sizeKnown(size); }, Qt::QueuedConnection);
    };
    events.block = [self, control](const QByteArray &data, qint64 received) {
        QMetaObject::invokeMethod(
            self,
            [self, data, received, control] {
                emit self->block(data, received);
                // Counted as taken only after directly connected slots have returned. With a 4 MiB
                // limit and 64 KiB blocks, queue() holds back the 65th block until one is taken.
                control->take(data.size());
            },
            Qt::QueuedConnection);
    };
    // The SSH client is loaded on the first download.
    const Result<const update_native::Module *> native = update_native::module();
    if (!native)
        return events.finished(Failure::NoSession, native.error());
    native.value()->runSftp(source, *control, events);
}

} // namespace tovra
