// The core alone on a list of files: start_file_send from this process to a receiver process on
// loopback (sealed, storage on the disk under the temporary folder), with no pages and no
// shell. The folder benchmark (folder_bench.mjs) runs it on the same list as its reference.
// It also runs the two ends apart, one in each of its two network namespaces, so that the core
// alone crosses the same bridge as the two programs do.
// Usage: bench_folder_core_bench <file with one path a line> [<receiver ip> <port>]
//        bench_folder_core_bench --serve <bind ip>   (prints "port <n>", serves until stdin ends)
// Prints the files and their bytes, the seconds and the files per second.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "bench_support.h"
#include "loopback_receiver.h"
#include "peer_client/outgoing_transfer.h"

using namespace velmaren;
using namespace velmaren::bench;

namespace {

// The receiving end alone, on `bind_ip`: its port on standard output, then it serves until
// standard input ends.
int serve(const std::string& bind_ip) {
  const fs::path dir = fs::temp_directory_path() / ("velmaren-folder-core-serve-" + std::to_string(::getpid()));
  fs::create_directories(dir / "recv");
  const auto receiver = start_loopback_receiver(dir, bind_ip);
  if (!receiver) return 1;
  std::printf("port %u\n", static_cast<unsigned>(receiver->port));
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  stop_loopback_receiver(*receiver);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve(argv[2]);
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s <list of paths> [<receiver ip> <port>] | --serve <bind ip>\n", argv[0]);
    return 2;
  }
  json paths = json::array();
  std::uintmax_t bytes = 0;
  {
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);) {
      if (line.empty()) continue;
      std::error_code ignored;
      bytes += fs::file_size(line, ignored);
      paths.push_back(line);
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("velmaren-folder-core-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "recv");

  // The receiver: a process of its own on loopback, or the one serving elsewhere.
  std::optional<LoopbackReceiver> receiver;
  std::string peer_ip = "127.0.0.1";
  std::uint16_t port = 0;
  if (argc == 4) {
    peer_ip = argv[2];
    port = static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 10));
  } else {
    receiver = start_loopback_receiver(dir);
    if (!receiver) return 1;
    port = receiver->port;
  }
  QuietShell shell;
  AppHandle sender(shell);
  open_loopback_sender(sender, dir, peer_ip);
  const int saved_stdout = ::dup(1);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::fflush(stdout);
  ::dup2(devnull, 1);  // the driver's log lines would mix with the figures
  const auto start = Clock::now();
  const json results = start_file_send(sender, json::array({peer_ip, port}), paths, json::array(), "device-self");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fflush(stdout);
  ::dup2(saved_stdout, 1);
  std::size_t failed = 0;
  for (const json& result : results) failed += result.value("success", false) == true ? 0 : 1;

  if (receiver) stop_loopback_receiver(*receiver);
  fs::remove_all(dir);

  print("core_files", static_cast<double>(paths.size()), "files");
  print("core_bytes", static_cast<double>(bytes), "bytes");
  print("core_failed", static_cast<double>(failed), "files");
  print("core_seconds", seconds, "s");
  print("core_files_per_s", seconds > 0 ? static_cast<double>(paths.size()) / seconds : 0, "files/s");
  return failed == 0 ? 0 : 1;
}
