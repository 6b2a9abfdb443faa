#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <memory>
#include <type_traits>
#include <utility>

namespace tovra {

// Runs `work` (which must not throw) on a thread of the global pool; the
// awaiting coroutine goes on on its own thread with the result. The result
// is taken out of the future: a copy left in its result store would stay
// alive until the awaiting's watcher is deleted on a later turn of the
// loop, and a large result that is dropped would then be freed there. The
// coroutine resumes when the work ends even if the awaiting object has
// gone meanwhile: the caller checks for that. Pass a named work object:
// GCC 12 destroys a lambda made inside the co_await expression twice.
template <class Work> QCoro::Task<std::invoke_result_t<Work &>> runOnWorker(Work work)
{
    using T = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    co_await future;
    co_return future.takeResult();
}

} // namespace tovra
