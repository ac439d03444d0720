/*
 * Tests how the desktop app detects an active Linux firewall and whether it lets the two peer
 * ports in, 38888/tcp and 38890/udp. Parser tests feed recorded ufw and firewalld text straight to
 * the parsing functions. The fixture tests put shell scripts named ufw and firewall-cmd first on
 * PATH, each answering recorded output for exact arguments, so probe_firewall runs against
 * scripted tools; PATH is restored after each test. A final test checks the shell command offered
 * to open the ports.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/firewall_state.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

// A ufw "status verbose" header whose default denies incoming traffic, so only the appended rules
// can open the ports.
constexpr const char* kUfwHeader =
    "Status: active\nLogging: on (low)\nDefault: deny (incoming), allow (outgoing), disabled (routed)\n"
    "New profiles: skip\n\nTo                         Action      From\n--                         ------      ----\n";

// The head of a firewalld "--list-all" zone with the default target; each case appends its
// services and ports lines.
constexpr const char* kZoneHead = "public (active)\n  target: default\n  icmp-block-inversion: no\n  interfaces: eth0\n";

// Recorded answers of ufw and firewall-cmd, played back by scripts on PATH.
class FirewallStateTest : public ::testing::Test {
 protected:
  // The scripts' directory goes first on PATH so the fakes shadow any real tool, with the system
  // directories kept for sh, cat and sleep.
  void SetUp() override {
    saved_path_ = std::getenv("PATH");
    bin_ = dir_.file("bin");
    std::filesystem::create_directories(bin_);
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    // A short bound keeps the hanging-tool test fast; the ufw configuration file lives in the temp
    // directory, so each case decides whether it exists.
    probe_.limit = std::chrono::milliseconds(300);
    probe_.ufw_conf = dir_.file("ufw.conf");
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // A tool that prints `answer` for the arguments `args` (all of them, space-joined) and exits
  // with `code`; for any other arguments it fails.
  void tool(const std::string& name, const std::vector<std::pair<std::string, std::pair<std::string, int>>>& answers) {
    // The case statement matches "$*", all arguments joined by single spaces, against each
    // recorded argument string.
    std::string script = "#!/bin/sh\ncase \"$*\" in\n";
    for (const auto& [args, reply] : answers) {
      // The reply file is named by the script's current length, which grows with each answer, so
      // names stay unique. The next statement reads the same length, because the right-hand side
      // is built before the append.
      testing::write_file(dir_.file(name + "-" + std::to_string(script.size())), reply.first);
      script += "  '" + args + "') /bin/cat '" + dir_.file(name + "-" + std::to_string(script.size())) + "'; exit " +
                std::to_string(reply.second) + ";;\n";
    }
    // Any argument list without a recorded answer exits 99, so an unexpected call cannot pass as a
    // good reply.
    script += "esac\nexit 99\n";
    write_tool(name, script);
  }
  // The script is made executable (0755) so the probe can run it from PATH.
  void write_tool(const std::string& name, const std::string& script) {
    testing::write_file(bin_ + "/" + name, script);
    ::chmod((bin_ + "/" + name).c_str(), 0755);
  }

  testing::TempDir dir_;
  std::string bin_;
  std::string saved_path_;
  FirewallProbe probe_;
};

// The rules must let in both 38888/tcp and 38890/udp. Comma lists, ranges, LIMIT, an application
// profile name and a rule from a source subnet all count. Wrong protocols, an outbound rule or an
// earlier DENY do not. With no matching rule the header's incoming deny decides, so an empty rule
// list is false.
TEST(FirewallParsers, UfwRulesDecideInOrderThenTheDefault) {
  struct Case {
    std::string rules;
    bool allows;
  };
  const std::vector<Case> cases{
      {"38888/tcp                  ALLOW IN    Anywhere\n38890/udp                  ALLOW IN    Anywhere\n", true},
      {"38888,38890/tcp            ALLOW IN    Anywhere\n38890                      ALLOW IN    Anywhere\n", true},
      {"38000:39000/tcp            ALLOW IN    Anywhere\n38000:39000/udp            LIMIT IN    Anywhere\n", true},
      {"VelMaren                   ALLOW IN    Anywhere\nVelMaren (v6)              ALLOW IN    Anywhere (v6)\n", true},
      {"Anywhere                   ALLOW IN    192.168.1.0/24\n", true},
      // Blocking one port: only the peer port is let in, the default denies the rest.
      {"38888/tcp                  ALLOW IN    Anywhere\n22/tcp                     ALLOW IN    Anywhere\n", false},
      {"38888/udp                  ALLOW IN    Anywhere\n38890/tcp                  ALLOW IN    Anywhere\n", false},
      // The first matching rule wins.
      {"38890/udp                  DENY IN     Anywhere\n38888/tcp                  ALLOW IN    Anywhere\n"
       "38890/udp                  ALLOW IN    Anywhere\n", false},
      {"38888/tcp                  ALLOW OUT   Anywhere\n38890/udp                  ALLOW IN    Anywhere\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    EXPECT_EQ(ufw_status_allows_ports(std::string(kUfwHeader) + c.rules), c.allows);
  }
  // With a default that allows incoming traffic, no rule is needed.
  EXPECT_TRUE(ufw_status_allows_ports("Status: active\nDefault: allow (incoming), allow (outgoing)\n"));
}

// Both ports must be open, by an exact ports entry, a dash range or the velmaren service;
// "velmarenx" must match the whole service name and fails.
TEST(FirewallParsers, FirewalldZoneOpensBothPortsOrNot) {
  struct Case {
    std::string rest;
    bool allows;
  };
  const std::vector<Case> cases{
      {"  services: dhcpv6-client ssh\n  ports: 38888/tcp 38890/udp\n", true},
      {"  services: ssh velmaren\n  ports: \n", true},
      {"  services: ssh\n  ports: 38000-39000/tcp 38890/udp\n", true},
      {"  services: ssh\n  ports: 38888/tcp\n", false},
      {"  services: ssh\n  ports: 38888/udp 38890/tcp\n", false},
      {"  services: velmarenx\n  ports: \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(firewalld_zone_allows_ports(std::string(kZoneHead) + c.rest), c.allows);
  }
  // A zone whose target is ACCEPT lets everything in, even with no ports listed.
  EXPECT_TRUE(firewalld_zone_allows_ports("trusted (active)\n  target: ACCEPT\n  ports: \n"));
}

// ufw is asked first and firewalld second; when neither tool is found there is no firewall and the
// ports count as open. ufw refusing to answer falls back to ufw.conf: ENABLED=no means no
// firewall, ENABLED=yes means an active ufw that cannot be shown to allow the ports. An inactive
// ufw lets firewalld decide.
TEST_F(FirewallStateTest, ReadsUfwThenFirewalldAndNoToolIsNoFirewall) {
  const std::string ufw_open = std::string(kUfwHeader) + "VelMaren                   ALLOW IN    Anywhere\n";
  const std::string ufw_one = std::string(kUfwHeader) + "38888/tcp                  ALLOW IN    Anywhere\n";
  const std::string zone_open = std::string(kZoneHead) + "  services: ssh\n  ports: 38888/tcp 38890/udp\n";
  const std::string zone_one = std::string(kZoneHead) + "  services: ssh\n  ports: 38890/udp\n";
  const std::string refused = "ERROR: You need to be root to run this script\n";
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, int>> ufw;        // the answer to "status verbose"
    std::optional<std::string> conf;                       // ufw.conf
    std::optional<std::pair<std::string, int>> firewalld;  // the answer to "--state"
    std::string zone;                                      // "--list-all"
    FirewallKind active;
    bool allows;
  };
  const std::vector<Case> cases{
      {"no tool", std::nullopt, std::nullopt, std::nullopt, "", FirewallKind::none, true},
      {"ufw active, allowing", std::pair{ufw_open, 0}, std::nullopt, std::nullopt, "", FirewallKind::ufw, true},
      {"ufw active, blocking one port", std::pair{ufw_one, 0}, std::nullopt, std::nullopt, "", FirewallKind::ufw, false},
      {"ufw inactive", std::pair{std::string("Status: inactive\n"), 0}, std::nullopt, std::nullopt, "",
       FirewallKind::none, true},
      {"ufw refused, disabled in its configuration", std::pair{refused, 1}, "ENABLED=no\n", std::nullopt, "",
       FirewallKind::none, true},
      {"ufw refused, enabled: cannot tell", std::pair{refused, 1}, "ENABLED=yes\n", std::nullopt, "",
       FirewallKind::ufw, false},
      {"firewalld running, allowing", std::nullopt, std::nullopt, std::pair{std::string("running\n"), 0}, zone_open,
       FirewallKind::firewalld, true},
      {"firewalld running, blocking one port", std::nullopt, std::nullopt, std::pair{std::string("running\n"), 0},
       zone_one, FirewallKind::firewalld, false},
      {"firewalld not running", std::nullopt, std::nullopt, std::pair{std::string("not running\n"), 252}, "",
       FirewallKind::none, true},
      {"ufw inactive, firewalld blocking", std::pair{std::string("Status: inactive\n"), 0}, std::nullopt,
       std::pair{std::string("running\n"), 0}, zone_one, FirewallKind::firewalld, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's fakes and configuration so each case starts with only its own
    // tools.
    std::filesystem::remove(bin_ + "/ufw");
    std::filesystem::remove(bin_ + "/firewall-cmd");
    std::filesystem::remove(probe_.ufw_conf);
    if (c.ufw) tool("ufw", {{"status verbose", *c.ufw}});
    if (c.conf) testing::write_file(probe_.ufw_conf, *c.conf);
    if (c.firewalld) tool("firewall-cmd", {{"--state", *c.firewalld}, {"--list-all", {c.zone, 0}}});
    // Only our fakes: a real firewall tool of this machine must not answer instead.
    setenv("PATH", bin_.c_str(), 1);
    const FirewallState state = probe_firewall(probe_);
    // The system directories return so the next case's setup can run normally.
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(state.active, c.active);
    EXPECT_EQ(state.allows_ports, c.allows);
  }
}

// Each tool in turn just sleeps; the probe must end it near the 300 ms bound, well under three
// seconds. It still reports that firewall as active, but never says the ports are allowed.
TEST_F(FirewallStateTest, AToolThatHangsIsEndedAtItsBoundAndNeverReadsAsOpen) {
  for (const std::string name : {"ufw", "firewall-cmd"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(bin_ + "/ufw");
    std::filesystem::remove(bin_ + "/firewall-cmd");
    write_tool(name, "#!/bin/sh\nexec sleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    const FirewallState state = probe_firewall(probe_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(state.active, name == "ufw" ? FirewallKind::ufw : FirewallKind::firewalld);
    EXPECT_FALSE(state.allows_ports);
  }
}

// Each command opens both ports for its firewall, and firewalld's is made permanent and reloaded;
// with no firewall there is nothing to run.
TEST(FirewallCommands, OpenBothPortsWithTheActiveFirewall) {
  EXPECT_EQ(firewall_allow_command(FirewallKind::ufw), "sudo ufw allow 38888/tcp && sudo ufw allow 38890/udp");
  EXPECT_EQ(firewall_allow_command(FirewallKind::firewalld),
            "sudo firewall-cmd --permanent --add-port=38888/tcp --add-port=38890/udp && sudo firewall-cmd --reload");
  EXPECT_EQ(firewall_allow_command(FirewallKind::none), "");
}

}  // namespace
}  // namespace velmaren
