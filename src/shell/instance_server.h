// The running program's end of the single-instance socket: reads each later launch's
// arguments and working folder and hands them to the second-launch handler.
#pragma once

#include <QObject>

#include <functional>
#include <string>

#include "desktop/single_instance.h"

class QLocalServer;

namespace velmaren {

class InstanceServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const LaunchMessage&)>;
  // Takes over the listening socket claimed before the application was built.
  InstanceServer(ListeningInstance listening, Handler handler, QObject* parent);
  // Stops listening and removes the socket file, so a new program can claim it at once.
  void release();

 private:
  void accept_pending();

  QLocalServer* server_;
  std::string socket_path_;
  Handler handler_;
};

}  // namespace velmaren
