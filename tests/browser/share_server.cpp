// The server side of the browser test: the real peer server on 127.0.0.1 (port chosen by the
// system) over a fresh database with four shares, made through the database operations.
//
// Prints one JSON line {port, direct, approved, declined, oneTime} (each {code, fileName, sha256}), then
// one line {event, payload} per event the server emits. Reads commands from standard input:
// "approve <requestId>", "reject <requestId>", "quit".
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>

#include "http_server/share_approvals.h"
#include "state/app_state.h"
#include "core/helpers.h"
#include "db/database.h"
#include "db/files.h"
#include "db/secret_store.h"
#include "http_server/listener.h"
#include "state/share_requests.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace {

using namespace velmaren;

// One lock for standard output, so the setup line and the event lines from the hook never
// interleave within a line.
std::mutex output_mutex;

void print_line(const json& value) {
  std::lock_guard lock(output_mutex);
  // std::endl flushes each line, so a reader at the other end of a pipe sees it at once.
  std::cout << dump_json(value) << std::endl;
}

[[noreturn]] void die(const std::string& what) {
  std::cerr << "share_server: " << what << std::endl;
  // std::exit runs no destructors of locals, so main's TempDir is not destroyed on this path.
  std::exit(1);
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // 32 digest bytes become 64 lowercase hex characters.
  return hex_lower(digest, sizeof digest);
}

// Writes a file of random bytes and shares it; answers {code, fileName, sha256}.
json add_share(const db::Connection& connection, const testing::TempDir& dir, const std::string& code,
               const std::string& name, std::size_t size, bool require_approval, unsigned seed,
               bool one_time = false) {
  // A fixed seed per share makes its content, and so its digest, the same on every run.
  std::mt19937 generator(seed);
  std::string content(size, '\0');
  // Each byte takes the low 8 bits of a 32-bit draw.
  for (char& c : content) c = static_cast<char>(generator());
  // Prefixing the code keeps files of equal names apart.
  const std::string path = dir.file(code + "-" + name);
  std::ofstream(path, std::ios::binary) << content;
  auto file_id = db::register_file_path(connection, path, name, static_cast<std::int64_t>(size));
  if (!file_id) die(file_id.error());
  // ?1 is the code, ?2 the file id, ?3 require_approval, ?4 the time used for both created_at and
  // updated_at, and ?5 one_time; download_count starts at 0 and active at 1.
  auto statement = db::prepare(connection,
                               "INSERT INTO shared_files (id, file_id, one_time, download_count, active, "
                               "require_approval, created_at, updated_at) VALUES (?1, ?2, ?5, 0, 1, ?3, ?4, ?4)");
  if (!statement) die(statement.error());
  // The values follow the ?1 to ?5 order, so one_time comes last although its column is third.
  auto inserted = db::execute_sql_statement(
      std::move(*statement),
      {code, *file_id, static_cast<std::int64_t>(require_approval), static_cast<std::int64_t>(now_millis()),
       static_cast<std::int64_t>(one_time)});
  if (!inserted) die(inserted.error());
  json share = json::object();
  share["code"] = code;
  share["fileName"] = name;
  share["sha256"] = sha256_hex(content);
  return share;
}

}  // namespace

int main() {
  testing::TempDir dir;
  // HOME points at the temporary folder, so anything resolved under home lands inside the test
  // folder.
  setenv("HOME", dir.path().c_str(), 1);
  testing::RecordingShell shell;
  shell.add_window("main");
  // Each event the server emits becomes one {event, payload} line.
  shell.set_event_hook([](const testing::RecordedEvent& event) {
    json line = json::object();
    line["event"] = event.name;
    line["payload"] = event.payload;
    print_line(line);
  });
  AppHandle app(shell);

  auto keys = std::make_shared<db::FileMasterKeyStore>(dir.file("master.key"));
  auto connection = db::open_database(dir.file("velmaren.db"), keys);
  if (!connection) die(connection.error());
  if (Status schema = db::init_schema(*connection); !schema) die(schema.error());
  json setup = json::object();
  setup["direct"] = add_share(*connection, dir, "k2m9", "季度报告 v1.pdf", 3 * 1024 * 1024 + 11, false, 1);
  setup["approved"] = add_share(*connection, dir, "p7x4", "审批文件.zip", 512 * 1024 + 5, true, 2);
  setup["declined"] = add_share(*connection, dir, "r8n3", "被拒绝.txt", 4096, true, 3);
  setup["oneTime"] = add_share(*connection, dir, "q5w8", "一次性.txt", 2048, false, 4, true);
  // The connection is moved into the state only after every share is written through it.
  app.manage_state(std::make_unique<AppState>("device-00000000-0000-4000-8000-000000000001", std::move(*connection),
                                              "Tom's 工作站", std::vector<json>{}, std::set<std::string>{}, false));

  PeerServer server;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  // Port 0 lets the system choose; the chosen port comes back from start and is printed.
  options.port = 0;
  auto port = server.start(app, options);
  if (!port) die(port.error());
  setup["port"] = *port;
  // The setup line is printed only after the server listens, so its reader can connect right away.
  print_line(setup);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    const auto space = line.find(' ');
    // Lines without a space, and commands other than the two below, are ignored.
    if (space == std::string::npos) continue;
    const std::string command = line.substr(0, space);
    // The id is everything after the first space, including any further spaces.
    const std::string id = line.substr(space + 1);
    if (command == "approve" || command == "reject") {
      // A failed decision is reported on standard error and the loop goes on.
      Status decided = resolve_share_approval(app.state(), id, command == "approve");
      if (!decided) std::cerr << "share_server: " << decided.error() << std::endl;
    }
  }
  // End of input stops the server just as "quit" does.
  server.stop();
  return 0;
}
