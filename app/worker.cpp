#include "app/worker.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace tessaly::app {

Worker::Worker(QObject& receiver, std::atomic<bool>& stop) : receiver_(receiver), stop_(stop) {}

Worker::~Worker() {
    StopAndJoin();
}

void Worker::Run(const std::function<void()>& work, Input input) {
    Q_ASSERT(!Running());
    std::unique_ptr<QThread> thread(
        QThread::create(work));  // the operation guard lets one operation run at a time
    QEventLoop wait;
    QThread* running = thread.get();
    // Set by the thread's end, queued after every report it sent. isFinished() would not do: the
    // thread says it has finished a moment before it counts as finished.
    bool ended = false;
    QObject::connect(running, &QThread::finished, &wait, [&] {
        ended = true;
        wait.quit();
    });
    Adopt(std::move(thread));
    running->start();
    // The wait sleeps until the next window event or report; the thread's end ends it.
    const auto flags =
        input == Input::Taken ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    while (!ended) {
        if (wait.exec(flags) < 0) {
            // The application is quitting and no event loop runs any more: stop the work and wait
            // for its end.
            stop_ = true;
            running->wait();
            ended = true;
        }
    }
    // Reports still queued (the quitting path) are applied now, while what they update is here.
    QCoreApplication::sendPostedEvents(&receiver_, QEvent::MetaCall);
    thread_->wait();
    thread_.reset();
}

void Worker::Post(std::function<void()> apply) const {
    QMetaObject::invokeMethod(&receiver_, std::move(apply), Qt::QueuedConnection);
}

void Worker::Adopt(std::unique_ptr<QThread> thread) {
    if (thread_) {
        thread_->wait();
    }
    thread_ = std::move(thread);
}

void Worker::StopAndJoin() {
    if (!thread_) {
        return;
    }
    stop_ = true;
    thread_->wait();
    thread_.reset();
}

bool Worker::Running() const {
    return thread_ && !thread_->isFinished();
}

}  // namespace tessaly::app
