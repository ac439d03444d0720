// The native end of one window's bridge: the object its page reaches through the web channel.
// It carries the two page commands to the command entry, the shell facilities the permission
// table grants, and the events and drags of its window back to the page. JSON travels as text.
//
// Only a page of our own origin is answered: the channel survives navigation, so a page that
// the window shows from anywhere else can reach this object, and it gets neither replies nor
// events. GUI thread only, apart from the completions of the commands, which are queued here.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/helpers.h"

class QWebEnginePage;
class QWidget;

namespace velmaren {

namespace ipc {
class IpcEntry;
}
class QtShell;

class PageBridge : public QObject {
  Q_OBJECT
 public:
  PageBridge(std::string label, QWebEnginePage* page, QWidget* window, QtShell& shell);

  // Whether the page shows a document of our scheme and host now.
  bool page_is_ours() const;

  // GUI thread: delivers events in order (names, and payloads already as JSON text) to an app
  // page, as one message.
  void deliver_events(const std::vector<std::pair<QString, QString>>& events);
  // GUI thread: a drag of this window, as {type, paths, position}.
  void deliver_drag(const json& drag);

  // The page's calls. `token` names the calling document; replies go to it only.
  Q_INVOKABLE void attach(const QString& token);
  Q_INVOKABLE void command(const QString& token, int id, const QString& name, const QString& request);
  Q_INVOKABLE void call(const QString& token, int id, const QString& facility, const QString& args);

 Q_SIGNALS:
  void reply(const QString& token, int id, bool ok, const QString& value);
  // A JSON array of [name, payload] pairs, in the order they were emitted.
  void pageEvents(const QString& events);
  void dragEvent(const QString& drag);

 private:
  void answer(const QString& token, int id, const Result<json>& outcome);
  // The completion of a command or a facility: it answers the page on the GUI thread after the
  // events queued before it, so a page that awaits a call has the events the call emitted.
  std::function<void(Result<json>)> answer_in_order(const QString& token, int id);
  // Runs a facility that may finish later (a dialog); `done` is called exactly once.
  void run_facility(const std::string& facility, const json& args, std::function<void(Result<json>)> done);

  std::string label_;
  QWebEnginePage* page_;
  QPointer<QWidget> window_;
  QtShell& shell_;
  QString token_;  // the document that attached last
};

}  // namespace velmaren
