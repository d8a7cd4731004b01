// Running work on the user-interface thread from the engine's threads.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

// Runs `work` on the thread of `context` (the user-interface thread for a
// widget): at once when called there; else queued, and with `wait` the
// caller waits until it has run. Queued work is dropped when `context` is
// destroyed before it runs.
template <typename Work>
void VekOnGuiThread(QObject* context, Work&& work, bool wait = false) {
  if (QThread::currentThread() == context->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(context, std::forward<Work>(work),
                            wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}
