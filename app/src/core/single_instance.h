#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace quillpost {

// One running application per user. The first instance listens on a local
// socket only its user can reach; a later one hands its opened links over
// and quits.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);

  // The socket name for this user.
  static QString defaultName();

  // Sends `links` to a running instance. True when one was there (then this
  // instance should quit). Waits at most about 2 seconds.
  bool handOff(const QStringList& links);
  // Becomes the running instance; false when the socket cannot be taken.
  bool listen();
  // Gives the name up, for a successor started on purpose.
  void release();

 signals:
  // A later launch asked this instance to come forward, with its links.
  void activationRequested(const QStringList& links);

 private:
  void accept();

  QString name_;
  QLocalServer server_;
};

}  // namespace quillpost
