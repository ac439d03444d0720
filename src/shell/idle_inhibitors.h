// The idle inhibitors keep-awake tries, in order: the GNOME session manager's, the freedesktop
// power management's (KDE Plasma and others) on the session bus, then the login manager's
// (logind's Inhibit on the system bus). The session's come first because the desktops' own idle
// suspend may not honour logind's "idle" lock.
#pragma once

#include "desktop/keep_awake.h"

namespace velmaren {

// org.gnome.SessionManager.Inhibit with the idle flag; Uninhibit with its cookie lets it go.
class GnomeSessionInhibitor : public IdleInhibitor {
 public:
  std::string_view name() const override { return "org.gnome.SessionManager"; }
  Result<Inhibition> inhibit() override;
};

// org.freedesktop.PowerManagement.Inhibit; UnInhibit with its cookie lets it go.
class PowerManagementInhibitor : public IdleInhibitor {
 public:
  std::string_view name() const override { return "org.freedesktop.PowerManagement"; }
  Result<Inhibition> inhibit() override;
};

// logind's "idle" lock: held while its descriptor stays open.
class LogindInhibitor : public IdleInhibitor {
 public:
  std::string_view name() const override { return "logind"; }
  Result<Inhibition> inhibit() override;
};

}  // namespace velmaren
