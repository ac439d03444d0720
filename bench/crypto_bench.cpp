// Sealing, opening and SHA-256 throughput on 8 MiB buffers (the largest chunk size), against
// `openssl speed` on the same machine in the same run. Output buffers are reused, as the upload
// and the chunk receiver do.
//
// Usage: build/bench/bench_crypto_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "crypto/aes_gcm.h"
#include "crypto/sha256.h"

namespace {

using namespace velmaren::crypto;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBufferSize = 8u << 20;
constexpr double kSecondsPerFigure = 3.0;

// Runs `step` on the buffer until the time is up; bytes per second.
template <class Step>
double throughput(Step step) {
  step();  // warm the caches and the lazy fetches
  std::size_t rounds = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    step();
    ++rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kSecondsPerFigure);
  return static_cast<double>(rounds) * kBufferSize / elapsed;
}

// Bytes per second from the result line of `openssl speed` ("<name> ... 4198742.42k").
std::optional<double> openssl_speed(const char* algorithm, const char* row) {
  const std::string command =
      std::string("openssl speed -evp ") + algorithm + " -bytes " + std::to_string(kBufferSize) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::optional<double> result;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    if (text.rfind(row, 0) != 0) continue;
    const std::size_t end = text.find_last_not_of(" \r\n");
    const std::size_t begin = text.find_last_of(' ', end);
    if (end == std::string::npos || begin == std::string::npos) continue;
    std::string number = text.substr(begin + 1, end - begin);
    double scale = 1;
    if (!number.empty() && number.back() == 'k') {
      scale = 1000;
      number.pop_back();
    }
    try {
      result = std::stod(number) * scale;
    } catch (...) {
    }
  }
  pclose(pipe);
  return result;
}

void print(const char* name, double value, const char* unit) { std::printf("%s %.2f %s\n", name, value, unit); }

}  // namespace

int main() {
  Bytes key(kAesKeySize, 0x42);
  Bytes plain(kBufferSize);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + 7);
  Bytes sealed(kBufferSize), opened(kBufferSize);
  GcmIv iv;
  GcmTag tag;
  bool failed = false;

  // The machine may be busy with other work: alternate ours and openssl's in rounds and keep
  // the best figure of each, so a burst of load does not favour either side.
  constexpr int kRounds = 3;
  double seal = 0, open = 0, digest = 0, openssl_gcm = 0, openssl_sha = 0;
  volatile std::uint8_t sink = 0;  // keeps the digests from being optimised away
  for (int round = 0; round < kRounds; ++round) {
    seal = std::max(seal, throughput([&] { failed |= !aes256gcm_encrypt_into(key, plain, sealed, iv, tag).ok(); }));
    // Open what the last sealing produced, so every opening verifies.
    failed |= !aes256gcm_encrypt_into(key, plain, sealed, iv, tag).ok();
    open = std::max(open, throughput([&] { failed |= !aes256gcm_decrypt_into(key, iv, sealed, tag, opened).ok(); }));
    failed |= opened != plain;
    if (failed) {
      std::fprintf(stderr, "crypto_bench: a sealing or opening failed\n");
      return 1;
    }
    // Each reference runs right after the figure it is compared with.
    const std::optional<double> gcm = openssl_speed("aes-256-gcm", "AES-256-GCM");
    digest = std::max(digest, throughput([&] { sink = sink ^ sha256(ByteView(plain))[0]; }));
    const std::optional<double> sha = openssl_speed("sha256", "sha256");
    if (!gcm || !sha) {
      std::fprintf(stderr, "crypto_bench: could not read the figures of `openssl speed`\n");
      return 1;
    }
    openssl_gcm = std::max(openssl_gcm, *gcm);
    openssl_sha = std::max(openssl_sha, *sha);
  }

  constexpr double kMb = 1e6;
  print("seal_aes256gcm_8mib", seal / kMb, "MB/s");
  print("open_aes256gcm_8mib", open / kMb, "MB/s");
  print("openssl_aes256gcm_8mib", openssl_gcm / kMb, "MB/s");
  print("sha256_8mib", digest / kMb, "MB/s");
  print("openssl_sha256_8mib", openssl_sha / kMb, "MB/s");
  const double seal_ratio = seal / openssl_gcm, open_ratio = open / openssl_gcm, sha_ratio = digest / openssl_sha;
  print("seal_ratio_vs_openssl", seal_ratio, "x");
  print("open_ratio_vs_openssl", open_ratio, "x");
  print("sha256_ratio_vs_openssl", sha_ratio, "x");
  // The bar is about the weakest of the three.
  print("ratio_vs_openssl", std::min({seal_ratio, open_ratio, sha_ratio}), "x");
  return 0;
}
