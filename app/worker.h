#pragma once

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QObject;

namespace tessaly::app {

// The window's one way to run long work: a transfer, a copy-back, a checksum, a sort, a deletion,
// a repair, an ejection and a listing each run as a function on a thread of their own, one at a
// time, while the UI thread waits. The work touches no widget: it reports through Post, whose
// calls the UI thread applies in the order sent, every one of them before Run returns (progress
// reports are paced by a ProgressPacer). While it waits, the UI thread draws the window, runs its
// timers and applies the reports; no store code runs on it, so no handler ever runs in the middle
// of store work.
class Worker {
  public:
    // What the wait does with a person's input.
    enum class Input {
        // Delivered: Cancel and closing reach the stop flag; the busy lock and the operation
        // guard keep every other handler from starting something.
        Taken,
        // Held until the work is over, for work that has no Cancel.
        Held,
    };

    // Reports are applied by `receiver`'s thread, the UI thread; `stop` is the flag that Cancel
    // and closing set, and that every piece of work reads.
    Worker(QObject& receiver, std::atomic<bool>& stop);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs `work` on a thread of its own; returns once it has ended and its reports are applied.
    void Run(const std::function<void()>& work, Input input);
    // Called from the work's thread: `apply` runs on the UI thread, after the reports posted
    // before it.
    void Post(std::function<void()> apply) const;

    // Takes a thread that is running already, to be stopped and joined with the window.
    void Adopt(std::unique_ptr<QThread> thread);
    // Sets the stop flag and waits for the running work's end. No thread outlives the window it
    // reports to.
    void StopAndJoin();
    bool Running() const;

  private:
    QObject& receiver_;  // outlives the work: its owner stops and joins the worker first
    std::atomic<bool>& stop_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace tessaly::app
