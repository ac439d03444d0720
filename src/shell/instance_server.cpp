/*
 * Accepts later launches on the single-instance socket and passes each one to the handler. For
 * every pending connection it first checks the peer descriptor and drops any peer that fails the
 * same-user check. It then collects the connection's bytes in a buffer shared by three lambdas,
 * one per socket signal. Once the client closes its writing side, it decodes the bytes as a launch
 * message and hands the message to the handler. The buffer is freed when the socket disconnects.
 */
#include "shell/instance_server.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

#include <cstdio>

namespace velmaren {

InstanceServer::InstanceServer(ListeningInstance listening, Handler handler, QObject* parent)
    : QObject(parent),
      server_(new QLocalServer(this)),
      socket_path_(listening.socket_path),
      handler_(std::move(handler)) {
  connect(server_, &QLocalServer::newConnection, this, &InstanceServer::accept_pending);
  // listen(qintptr) adopts the descriptor that was already claimed, and release() gives up our
  // ownership of it. If this fails, the error is only logged and later launches are never
  // received.
  if (!server_->listen(static_cast<qintptr>(listening.listener.release()))) {
    std::fprintf(stderr, "[shell] single instance: %s\n", server_->errorString().toStdString().c_str());
  }
}

void InstanceServer::release() {
  server_->close();
  ::unlink(socket_path_.c_str());
}

void InstanceServer::accept_pending() {
  // One newConnection signal can stand for several clients, so the loop drains every pending
  // connection.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peer_is_same_user(static_cast<int>(socket->socketDescriptor()))) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Each lambda below uses the socket as its context, so each one is dropped once the socket is
    // deleted. The disconnected handler is the one that frees this buffer.
    auto* received = new QByteArray();
    connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
      received->append(socket->readAll());
      // A client that sends more than kMaxLaunchMessage bytes is aborted, so no oversized message
      // ever reaches the decoder.
      if (static_cast<std::size_t>(received->size()) > kMaxLaunchMessage) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, socket, [socket, received] {
      delete received;
      socket->deleteLater();
    });
    // The client has finished writing, so the message is complete. The readAll here picks up any
    // bytes the last readyRead did not take.
    connect(socket, &QLocalSocket::readChannelFinished, socket, [this, socket, received] {
      received->append(socket->readAll());
      auto message = decode_launch_message(std::string_view(received->constData(), received->size()));
      socket->disconnectFromServer();
      if (message.ok()) {
        handler_(*message);
      } else {
        std::fprintf(stderr, "[shell] single instance: %s\n", message.error().c_str());
      }
    });
  }
}

}  // namespace velmaren
