// ipc_probe: drives the page commands without a window, for tests and for looking at what a
// channel does. Reads JSON lines {"cmd", "window", "channel", "args"} on standard input ("cmd"
// is "ipc_invoke" or "ipc_send", default "ipc_invoke"; "window" defaults to "main"), runs each
// through the command entry against a fresh temporary HOME with its own database and a
// recording shell, and writes one JSON line per input line: the outcome ("resolve" with
// "value", "reject" with "error", or "unknown-command"), the events emitted and the shell calls
// made while it ran. The temporary HOME is removed at the end.
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "db/database.h"
#include "db/secret_store.h"
#include "ipc/ipc_entry.h"
#include "ipc/starter_dispatcher.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace {

using velmaren::json;

constexpr auto kCallTimeout = std::chrono::seconds(60);

int run() {
  velmaren::testing::TempDir home;
  const std::string root = home.path().string();
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);

  auto connection = velmaren::db::open_database(
      root + "/.local/share/velmaren.db", std::make_shared<velmaren::db::FileMasterKeyStore>(root + "/.config/master.key"));
  if (!connection.ok()) {
    std::cerr << "ipc_probe: cannot open the database: " << connection.error() << "\n";
    return 1;
  }
  if (auto schema = velmaren::db::init_schema(*connection); !schema.ok()) {
    std::cerr << "ipc_probe: cannot create the schema: " << schema.error() << "\n";
    return 1;
  }

  velmaren::testing::RecordingShell shell;
  shell.add_window("main");
  velmaren::AppHandle app(shell);
  app.manage_state(std::make_unique<velmaren::AppState>("device-00000000-0000-4000-8000-000000000001",
                                                        std::move(connection).value(), "Probe Desk",
                                                        std::vector<json>{}, std::set<std::string>{}, false));
  velmaren::ipc::IpcEntry entry(app, std::make_shared<velmaren::ipc::StarterDispatcher>());

  std::string text;
  std::size_t number = 0;
  while (std::getline(std::cin, text)) {
    ++number;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    json out = json::object();
    out["line"] = number;
    json line = json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
      out["outcome"] = "bad-line";
      std::cout << velmaren::dump_json(out) << std::endl;
      continue;
    }
    const std::string cmd = line.value("cmd", std::string(velmaren::ipc::kInvokeCommand));
    const std::string window = line.value("window", std::string("main"));
    if (!shell.has_window(window)) shell.add_window(window);
    shell.clear();

    auto done = std::make_shared<std::promise<velmaren::ipc::IpcReply>>();
    std::future<velmaren::ipc::IpcReply> reply = done->get_future();
    const bool known = entry.handle_invoke(cmd, window, line, [done](velmaren::ipc::IpcReply r) {
      done->set_value(std::move(r));
    });
    if (!known) {
      out["outcome"] = "unknown-command";
    } else if (reply.wait_for(kCallTimeout) != std::future_status::ready) {
      out["outcome"] = "timeout";
    } else {
      velmaren::ipc::IpcReply result = reply.get();
      if (result.ok()) {
        out["outcome"] = "resolve";
        out["value"] = *result;
      } else {
        out["outcome"] = "reject";
        out["error"] = result.error();
      }
    }
    json events = json::array();
    for (const auto& event : shell.events()) events.push_back({{"name", event.name}, {"payload", event.payload}});
    out["events"] = std::move(events);
    out["shell_calls"] = velmaren::json_string_array(shell.window_calls());
    std::cout << velmaren::dump_json(out) << std::endl;
  }
  entry.stop();
  return 0;
}

}  // namespace

int main() { return run(); }
