#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>

namespace quillpost {

// Runs blocking `work` on a thread of its own and hands its result to `done`
// on the thread of `context`, unless `context` is gone by then.
template <class T>
void runOffMainThread(QObject* context, std::function<T()> work, std::function<void(T)> done) {
  QPointer<QObject> guard(context);
  QThread* thread = QThread::create([guard, work = std::move(work), done = std::move(done)] {
    T result = work();
    // The application object outlives every worker; whether `context`
    // still exists is decided on its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, done, result] {
          if (guard) done(result);
        },
        Qt::QueuedConnection);
  });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

}  // namespace quillpost
