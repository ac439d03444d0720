// Desktop notifications over the session bus (org.freedesktop.Notifications): one banner per
// announcement, with the "default" action when the page gave a click action, and the clicks
// the notification server reports (ActionInvoked) handed back to the page.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velmaren {

class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  // `clicked` runs on the GUI thread with the page's window label and its id when the user
  // invokes a banner's default action.
  using Clicked = std::function<void(const std::string& window, std::int64_t id)>;
  explicit DesktopNotifications(Clicked clicked, QObject* parent = nullptr);

  // GUI thread: sends one Notify call and does not wait for it (the bus gives up after 5 s). A
  // page's id is remembered with the id the notification server gave back, so a later
  // notification of the same page and id replaces the earlier one, and a click on it reaches
  // that page. Without a session bus or a notification server nothing is shown.
  void show(const std::string& window, const std::string& title, const std::string& body,
            std::optional<std::int64_t> id);

 private Q_SLOTS:
  void on_action_invoked(uint server_id, const QString& action);
  void on_closed(uint server_id, uint reason);

 private:
  using PageKey = std::pair<std::string, std::int64_t>;  // window label, the page's id
  void connect_signals();

  Clicked clicked_;
  bool connected_ = false;
  std::map<PageKey, std::uint32_t> server_ids_;
  std::map<std::uint32_t, PageKey> pages_;  // the server's id -> the page that raised it
};

}  // namespace velmaren
