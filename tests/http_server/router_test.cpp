/*
 * Checks the HTTP router by parsing a raw request head, routing it against the app fixture and
 * inspecting the response bytes. The cases cover refusals and exact path matching, the status
 * page, heartbeat contents, the info route under stealth settings and the shape of the route
 * table. A final test covers small request helpers directly. RouterTest::answer is the shared
 * path: it parses the head, marks the request as coming from loopback, routes it and expects the
 * outcome to be a direct response.
 */
#include <gtest/gtest.h>

#include "host/device_name.h"
#include "host/lan_address.h"
#include "state/device_info.h"
#include "http_server/request_helpers.h"
#include "http_server/request_reader.h"
#include "http_server/responses.h"
#include "http_server/router.h"
#include "support/state/app_fixture.h"
#include "support/http_server/socket_client.h"

namespace velmaren {
namespace {

using testing::body_of;
using testing::status_line_of;

class RouterTest : public ::testing::Test {
 protected:
  // Every request gets remote_ip 127.0.0.1. A non-respond outcome is only reported with EXPECT, so
  // bytes() is still returned and later checks still run.
  std::string answer(const std::string& head) {
    HttpRequest request = parse_request_head(head);
    request.remote_ip = "127.0.0.1";
    // The context's second member is left null, so only routes that answer with ready bytes are
    // exercised here.
    RouteContext ctx{fixture_.app(), nullptr};
    RouteOutcome outcome = route_request(ctx, request);
    EXPECT_EQ(outcome.kind(), RouteOutcome::Kind::kRespond);
    return outcome.bytes();
  }
  // A body that is not JSON makes json::parse throw, which fails the test rather than returning a
  // value.
  json answer_json(const std::string& head) { return json::parse(body_of(answer(head))); }

  // gtest builds a new test object for each TEST_F, so each test starts from a fresh fixture and
  // its settings.
  testing::AppFixture fixture_;
};

// Requests that no route serves, or that only look like a route, must all be refused the same
// way; the faults guarded are case-folded methods, query strings taken as part of the path and
// share codes that swallow fixed paths.
TEST_F(RouterTest, RefusalsAndMatching) {
  const std::string not_found = R"({"code":"ROUTE_NOT_FOUND","message":"route not found","service":"velmaren","success":false})";
  struct Case {
    const char* head;
    const char* status_line;
    std::string body;  // empty: not compared
  };
  // Worked cases: "get /" is refused while "GET /" is served, so methods are matched by exact
  // case. "/api/v1/heartbeat/" is refused while "/api/v1/heartbeat?x=1" is served, so the query is
  // dropped before an exact path match. An empty head falls through to the same refusal.
  const Case cases[] = {
      {"POST /api/v1/info HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"PUT / HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"get / HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"GET /s/icon HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"GET /nothing HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"GET /api/v1/heartbeat/ HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"", "HTTP/1.1 404 Not Found", not_found},
      {"POST /api/v1/files/upload HTTP/1.1", "HTTP/1.1 404 Not Found",
       R"({"code":"ROUTE_NOT_FOUND","message":"legacy upload is not supported by pc-qelt","service":"velmaren","success":false})"},
      {"GET /api/v1/heartbeat?x=1 HTTP/1.1", "HTTP/1.1 200 OK", ""},
      {"GET /api/v1/info HTTP/1.1", "HTTP/1.1 200 OK", ""},
      {"GET / HTTP/1.1", "HTTP/1.1 200 OK", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string response = answer(c.head);
    EXPECT_EQ(status_line_of(response), c.status_line);
    // Served routes have bodies that vary, so their body field is left empty and only the status
    // line is compared.
    if (!c.body.empty()) {
      EXPECT_EQ(body_of(response), c.body);
    }
  }
}

TEST_F(RouterTest, StatusPageNamesTheHostHeaderElseThisAddress) {
  // The Host value is echoed into the page with its port as sent.
  const std::string with_host = answer("GET / HTTP/1.1\r\nHost: 192.168.1.5:38888");
  EXPECT_EQ(body_of(with_host), format_status_page("192.168.1.5:38888", app_version()));
  // The status page must carry no-store so it is fetched fresh on each visit.
  EXPECT_NE(with_host.find("Cache-Control: no-store\r\n"), std::string::npos);
  // Without a Host header the page names the local LAN address joined with port 38888.
  EXPECT_EQ(body_of(answer("GET / HTTP/1.1")), format_status_page(get_local_ip() + ":38888", app_version()));
}

TEST_F(RouterTest, HeartbeatCarriesIdNameAndTime) {
  // Taken before the request, so the reply's millisecond timestamp must be at or after it.
  const std::uint64_t before = now_millis();
  const json reply = answer_json("GET /api/v1/heartbeat HTTP/1.1");
  EXPECT_EQ(reply["service"], "velmaren");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["data"]["deviceId"], fixture_.state().device_id);
  EXPECT_EQ(reply["data"]["deviceName"], "Test Desk");
  EXPECT_EQ(reply["data"]["online"], true);
  EXPECT_GE(reply["data"]["timestamp"].get<std::uint64_t>(), before);
  // The next heartbeat shows the new name, so the name is read on each request rather than fixed
  // when routes are set up.
  ASSERT_TRUE(set_device_name(fixture_.state(), "Renamed").ok());
  EXPECT_EQ(answer_json("GET /api/v1/heartbeat HTTP/1.1")["data"]["deviceName"], "Renamed");
}

TEST_F(RouterTest, InfoHasNoIpsAndHidesInStealthMode) {
  const json info = answer_json("GET /api/v1/info HTTP/1.1");
  // Info carries a single "ip" member and no "ips" list.
  EXPECT_FALSE(info["data"].contains("ips"));
  EXPECT_TRUE(info["data"].contains("ip"));

  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    bool hidden;
  };
  // Both keys hide info when their stored text is exactly true. A quoted "true" or "TRUE" does not
  // hide it. When both keys are set, set-stealth-mode=false overrides stealthMode=true.
  const Case cases[] = {
      {{{"stealthMode", "true"}}, true},
      {{{"set-stealth-mode", "true"}}, true},
      {{{"set-stealth-mode", "\"true\""}}, false},
      {{{"set-stealth-mode", "false"}, {"stealthMode", "true"}}, false},
      {{{"set-stealth-mode", "TRUE"}}, false},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps one case's settings from reaching the next.
    testing::AppFixture fixture;
    for (const auto& [key, value] : c.settings) fixture.set_setting(key, value);
    SCOPED_TRACE(c.settings.back().first + "=" + c.settings.back().second);
    EXPECT_EQ(is_stealth_mode(fixture.app()), c.hidden);
    RouteContext ctx{fixture.app(), nullptr};
    const std::string response = route_request(ctx, parse_request_head("GET /api/v1/info HTTP/1.1")).bytes();
    if (c.hidden) {
      EXPECT_EQ(status_line_of(response), "HTTP/1.1 404 Not Found");
      // Hidden info answers with a body unlike the ordinary refusal ("msg" instead of "message"),
      // while heartbeat stays reachable.
      EXPECT_EQ(body_of(response), R"({"code":"ROUTE_NOT_FOUND","msg":"Not Found","service":"velmaren","success":false})");
      EXPECT_EQ(status_line_of(route_request(ctx, parse_request_head("GET /api/v1/heartbeat HTTP/1.1")).bytes()),
                "HTTP/1.1 200 OK");
    } else {
      EXPECT_EQ(status_line_of(response), "HTTP/1.1 200 OK");
    }
  }
}

TEST_F(RouterTest, EveryTableRouteIsGetOrPostAndExactPathsAreUnique) {
  std::set<std::string> seen;
  for (const Route& route : peer_routes()) {
    EXPECT_TRUE(route.method == "GET" || route.method == "POST") << route.path;
    // insert(...).second is false when a method and path pair was already seen, which flags a
    // duplicate entry.
    EXPECT_TRUE(seen.insert(std::string(route.method) + " " + std::string(route.path)).second) << route.path;
  }
}

TEST(RequestHelpers, SmallOperations) {
  testing::AppFixture fixture;
  // Plain data is refused unless the second argument is true or allow_insecure_data is set in
  // state.
  EXPECT_TRUE(plaintext_rejected(fixture.state(), false));
  EXPECT_FALSE(plaintext_rejected(fixture.state(), true));
  *fixture.state().allow_insecure_data.lock() = true;
  EXPECT_FALSE(plaintext_rejected(fixture.state(), false));

  ParamMap query{{"code", "ab"}};
  EXPECT_EQ(query_param(query, "code"), "ab");
  // Query names are matched case-sensitively, while header lookup below finds a lowercase-stored
  // header by a mixed-case name.
  EXPECT_EQ(query_param(query, "Code"), std::nullopt);
  HttpRequest request;
  request.headers = {{"user-agent", "x"}};
  EXPECT_EQ(header_value(request, "User-Agent"), "x");

  EXPECT_EQ(split_host("192.168.1.5:38888"), (std::pair<std::string, std::string>("192.168.1.5", "38888")));
  EXPECT_EQ(split_host("[::1]:38888"), (std::pair<std::string, std::string>("[", ":1]:38888")));
  // With no colon there is nothing to split, so the result is empty.
  EXPECT_EQ(split_host("host"), std::nullopt);

  json object = {{"ips", {"a"}}, {"ip", "b"}};
  // The first call returns the removed value and leaves "ip" in place; the second finds nothing to
  // remove.
  EXPECT_EQ(remove_ips_member(object), json({"a"}));
  EXPECT_EQ(remove_ips_member(object), std::nullopt);
  json not_object = 3;
  // On a non-object value json_object_set does nothing, leaving 3 unchanged.
  json_object_set(not_object, "k", 1);
  EXPECT_EQ(not_object, 3);
  json_object_set(object, "k", 1);
  EXPECT_EQ(object["k"], 1);

  std::vector<ShareDownloadRequest> requests(2);
  requests[0].request_id = "req_a";
  requests[1].request_id = "req_b";
  EXPECT_EQ(find_share_request(requests, "req_b"), &requests[1]);
  // Matching of request ids is exact and case-sensitive; a miss gives nullptr instead of a pointer
  // into the vector.
  EXPECT_EQ(find_share_request(requests, "REQ_B"), nullptr);

  fixture.shell().add_window("main");
  raise_window(fixture.shell(), "main");
  // raise_window shows the window first and then focuses it, as recorded by the shell.
  EXPECT_EQ(fixture.shell().window_calls(), (std::vector<std::string>{"show:main", "focus:main"}));

  testing::TempDir dir;
  {
    // The block closes the file before read_json_file opens it.
    std::FILE* file = std::fopen(dir.file("a.json").c_str(), "w");
    std::fputs(R"({"size":3})", file);
    std::fclose(file);
  }
  EXPECT_EQ(read_json_file(dir.file("a.json")).value()["size"], 3);
  // A missing file yields an error result rather than throwing.
  EXPECT_FALSE(read_json_file(dir.file("missing.json")).ok());
  EXPECT_EQ(poisoned_lock_text(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace velmaren
