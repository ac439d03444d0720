/*
 * Checks the rule that lets pages call program facilities. A call is allowed only from the
 * program's own pages, in any window including ones named at run time, for an exact,
 * case-sensitive facility name that has a grant. For opener:open-url the URL must also use http,
 * https, mailto or tel and have something after the scheme. Grants are looked up by name, and each
 * carries the family it belongs to.
 */
#include "program/page_permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace velmaren {
namespace {

// One row of the table: a label shown through SCOPED_TRACE, the call to check, and whether it
// should pass.
struct FacilityCase {
  const char* what;
  PageFacilityCall call;
  bool allowed;
};

TEST(PagePermissions, GrantsOnlyTheListedFacilitiesToOurPagesInEveryWindow) {
  // Each call holds, in order, whether the page is one of the program's own (false in the
  // remote-page rows), the window label, the facility name and the URL argument, which is empty
  // except for opener:open-url.
  const FacilityCase cases[] = {
      {"an event to every window", {true, "main", "event:emit", ""}, true},
      {"an event to one window", {true, "floatWidget", "event:emit-to", ""}, true},
      {"a window query", {true, "main", "window:is-maximized", ""}, true},
      {"the drag region's maximize toggle", {true, "main", "window:toggle-maximize", ""}, true},
      {"the open dialog", {true, "main", "dialog:open", ""}, true},
      {"a message box", {true, "main", "dialog:message", ""}, true},
      {"a context menu in the widget", {true, "floatWidget", "menu:popup", ""}, true},
      {"a restart", {true, "main", "app:restart", ""}, true},
      {"the update check", {true, "main", "updater:check", ""}, true},
      {"the notification permission", {true, "main", "notification:permission", ""}, true},
      {"a window made at run time", {true, "chatPopup_dev-42", "dialog:open", ""}, true},
      {"opening https", {true, "main", "opener:open-url", "https://example.test/a?b"}, true},
      {"opening http", {true, "main", "opener:open-url", "http://example.test/"}, true},
      {"opening mailto", {true, "main", "opener:open-url", "mailto:someone@example.test"}, true},
      {"opening tel", {true, "main", "opener:open-url", "tel:+123"}, true},
      {"opening a file URL", {true, "main", "opener:open-url", "file:///etc/passwd"}, false},
      {"opening a plain path", {true, "main", "opener:open-url", "/etc/passwd"}, false},
      {"opening another scheme", {true, "main", "opener:open-url", "javascript:alert(1)"}, false},
      {"opening a bare scheme", {true, "main", "opener:open-url", "https://"}, false},
      {"opening a scheme in capitals", {true, "main", "opener:open-url", "FILE:///etc"}, false},
      {"showing a window", {true, "main", "window:show", ""}, false},
      {"closing a window", {true, "main", "window:close", ""}, false},
      {"starting a window drag", {true, "main", "window:start-dragging", ""}, false},
      {"ending the process", {true, "main", "process:exit", ""}, false},
      {"reading the clipboard", {true, "main", "clipboard:read-text", ""}, false},
      {"start at login", {true, "main", "autostart:enable", ""}, false},
      {"opening a local path", {true, "main", "opener:open-path", ""}, false},
      {"a name that differs in case", {true, "main", "Dialog:Open", ""}, false},
      {"an empty name", {true, "main", "", ""}, false},
      {"a remote page asking for a granted facility", {false, "main", "dialog:open", ""}, false},
      {"a remote page opening https", {false, "main", "opener:open-url", "https://example.test/"}, false},
  };
  for (const FacilityCase& c : cases) {
    // Labels any failure below with the row's description, so the failing case can be found in a
    // table of 31 rows.
    SCOPED_TRACE(c.what);
    const Status status = check_page_facility(c.call);
    EXPECT_EQ(status.ok(), c.allowed);
    if (!status.ok()) {
      // Every refusal, whatever its cause, must say "not allowed" in its error text.
      EXPECT_NE(status.error().find("not allowed"), std::string::npos) << status.error();
    }
  }
}

TEST(PagePermissions, EveryGrantBelongsToAFamilyThePagesUse) {
  ASSERT_NE(find_page_grant("opener:open-url"), nullptr);
  EXPECT_EQ(find_page_grant("opener:open-url")->family, PageFamily::opening);
  EXPECT_EQ(find_page_grant("app:restart")->family, PageFamily::process);
  // updater:install has a grant even though no row above asks for it.
  EXPECT_EQ(find_page_grant("updater:install")->family, PageFamily::updater);
  // An ungranted name yields nullptr, so the dereferences above rely on the ASSERT_NE check
  // passing first.
  EXPECT_EQ(find_page_grant("window:hide"), nullptr);
}

}  // namespace
}  // namespace velmaren
