// What keeps browsers on the LAN from guessing pickup codes and from downloading a one-time
// share twice: the count of unknown codes per client address, and the one-time shares whose
// file is being sent right now.
//
// Both are fields of AppState (share_code_guards). Threading: any thread; each part locks
// inside. The download set is changed only while the caller holds the
// database lock, so that it agrees with the token rows it is read beside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>


namespace velmaren {

// Unknown codes an address may try within one window before its lookups are refused.
inline constexpr std::size_t kMaxUnknownCodes = 10;
inline constexpr std::uint64_t kUnknownCodeWindowMs = 60'000;
// Addresses counted at once; beyond it the one counted longest ago is forgotten first.
inline constexpr std::size_t kMaxCountedAddresses = 4'096;

// Per client address: the unknown codes of its current window. A window starts with the first
// unknown code after the last window passed; the address is refused from the tenth unknown code
// in it until the window has passed.
class CodeGuessLimiter {
 public:
  explicit CodeGuessLimiter(std::size_t max_addresses = kMaxCountedAddresses) : max_addresses_(max_addresses) {}

  // True while `address` has used up its unknown codes of the current window.
  bool refused(std::string_view address, std::uint64_t now_ms);
  // Counts one unknown code of `address`.
  void count_unknown(std::string_view address, std::uint64_t now_ms);
  std::size_t counted_addresses() const;

 private:
  struct Window {
    std::uint64_t start_ms = 0;
    std::size_t unknown = 0;
    std::list<std::string>::iterator order;
  };
  mutable std::mutex mutex_;
  std::size_t max_addresses_;
  std::unordered_map<std::string, Window> windows_;
  std::list<std::string> order_;  // the addresses by the start of their window, oldest first
};

// The one-time shares of which a download is being sent.
class OneTimeDownloads {
 public:
  // Marks a download of the share as running; false when one already is.
  bool begin(const std::string& share_id);
  void end(const std::string& share_id);
  bool running(const std::string& share_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> running_;
};

struct ShareGuards {
  CodeGuessLimiter guesses;
  OneTimeDownloads downloads;
};

}  // namespace velmaren
