// Desktop notifications over the session bus (org.freedesktop.Notifications.Notify).
#pragma once

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmaren {

class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  explicit DesktopNotifications(QObject* parent = nullptr);

  // GUI thread: sends one Notify call and does not wait for it. A page's id is remembered with
  // the id the notification server gave back, so a later notification of the same page id
  // replaces the earlier one. Without a session bus nothing is shown.
  void show(const std::string& title, const std::string& body, std::optional<std::int64_t> id);

 private:
  std::map<std::int64_t, std::uint32_t> server_ids_;  // page id -> the server's id
};

}  // namespace velmaren
