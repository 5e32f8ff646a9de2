// Slow work that the person waits for (packing a recording with ffmpeg,
// waiting for Zoom to finish its files) runs on a thread of its own while the
// UI thread keeps turning its event loop: the tray, the panel, the clocks and
// the control channel stay responsive during a four-hour pack.
#pragma once

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace nostrel::ui {

// Runs `job` on a new thread and returns its result (or rethrows its error)
// once it ends; meanwhile the calling thread's events are processed.
template <class Job>
auto не_замирая(Job&& job) -> std::invoke_result_t<Job&> {
    using R = std::invoke_result_t<Job&>;
    QEventLoop loop;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::thread worker([&] {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
            } else {
                result.emplace(job());
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Queued: the loop quits once it runs, even when the job ended
        // before exec began.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<R>) {
        return std::move(*result);
    }
}

}  // namespace nostrel::ui
