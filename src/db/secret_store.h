// Secrets at rest: this device's private key, the session keys and the personal key are stored
// as "enc:v1:" + base64(iv ‖ ciphertext ‖ tag), sealed with AES-256-GCM under a 32-byte master
// key. A value without that prefix was written in clear by an older build; it is read as it is
// and protected when it is written again.
//
// The master key lives in the Secret Service when a session bus answers, else in the 0600 file
// ${XDG_CONFIG_HOME:-$HOME/.config}/<bundle id>/master.key (folder 0700); it is made on first
// use, and only for a database that holds no value sealed under another key: a key that is
// missing (a run without the session bus, after the keyring held it) is reported with the places
// it was looked for, never replaced. The store is injectable so that tests never touch a keyring.
//
// Threading: a store may be used from any thread; a SecretSealer belongs to one Connection and
// is used under that connection's lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmaren::db {

inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr std::string_view kSealedPrefix = "enc:v1:";

// A master key that wipes itself.
class MasterKey {
 public:
  MasterKey() = default;
  explicit MasterKey(const std::uint8_t* bytes);
  MasterKey(const MasterKey& other) = default;
  MasterKey& operator=(const MasterKey& other) = default;
  ~MasterKey();
  static MasterKey random();

  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kMasterKeySize; }
  bool operator==(const MasterKey& other) const { return bytes_ == other.bytes_; }

 private:
  std::array<std::uint8_t, kMasterKeySize> bytes_{};
};

class MasterKeyStore {
 public:
  virtual ~MasterKeyStore() = default;
  // The stored key; nullopt when none has been made yet; an error when the store cannot answer
  // or holds something that is not a key.
  virtual Result<std::optional<MasterKey>> load() = 0;
  // Keeps a newly made key.
  virtual Status save(const MasterKey& key) = 0;
  // Where the key is looked for, for a report of a missing one.
  virtual std::string where() const = 0;
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/<bundle id>/master.key; a relative XDG_CONFIG_HOME is ignored.
std::string master_key_file_path();
std::string master_key_file_path_from(const char* xdg_config_home, const char* home);

// The key as 32 raw bytes in a 0600 file; the folders above it are made 0700.
class FileMasterKeyStore final : public MasterKeyStore {
 public:
  explicit FileMasterKeyStore(std::string path) : path_(std::move(path)) {}
  Result<std::optional<MasterKey>> load() override;
  Status save(const MasterKey& key) override;
  std::string where() const override { return path_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The key in the Secret Service (libsecret), under the attribute "application" = bundle id.
// Without a configured session bus, or without a service on it, it holds no key (load gives
// nullopt at once, save fails). A bus that does not answer within `timeout`, a locked or
// refusing service, is a failure of load, so that nobody mistakes it for "no key". No call
// ever hangs.
class SecretServiceMasterKeyStore final : public MasterKeyStore {
 public:
  explicit SecretServiceMasterKeyStore(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
      : timeout_(timeout) {}
  Result<std::optional<MasterKey>> load() override;
  Status save(const MasterKey& key) override;
  std::string where() const override;

 private:
  std::chrono::milliseconds timeout_;
};

// True when DBUS_SESSION_BUS_ADDRESS is set or $XDG_RUNTIME_DIR/bus is a socket.
bool session_bus_configured();

// The Secret Service when it answers, else the key file. A key found in the file is used even
// when the Secret Service appears later, so that secrets sealed before stay readable. When the
// service fails (rather than holding no key) and the file holds none, load fails: no new key
// may replace one the service could still hold.
class PlatformMasterKeyStore final : public MasterKeyStore {
 public:
  PlatformMasterKeyStore(std::shared_ptr<MasterKeyStore> service, std::shared_ptr<MasterKeyStore> file)
      : service_(std::move(service)), file_(std::move(file)) {}
  Result<std::optional<MasterKey>> load() override;
  Status save(const MasterKey& key) override;
  // Both places; without a session bus the Secret Service is named as not looked in.
  std::string where() const override;

 private:
  std::shared_ptr<MasterKeyStore> service_;  // may be null
  std::shared_ptr<MasterKeyStore> file_;
};

// A PlatformMasterKeyStore over the Secret Service (only when a session bus is configured now)
// and the key file at `key_file`.
std::shared_ptr<MasterKeyStore> make_platform_master_key_store(std::string key_file);
// The process's default: make_platform_master_key_store with master_key_file_path(). Made once.
std::shared_ptr<MasterKeyStore> default_master_key_store();

// Seals and unseals the secrets of one connection; the master key is loaded (or, for sealing,
// made) on first use and kept for the life of the sealer.
class SecretSealer {
 public:
  explicit SecretSealer(std::shared_ptr<MasterKeyStore> store) : store_(std::move(store)) {}

  // Whether the database already holds a sealed value; asked only before a new key is made.
  using SealedValuesCheck = std::function<Result<bool>()>;

  // "enc:v1:" + base64(iv ‖ ciphertext ‖ tag). Without a stored key a new one is made, unless
  // `holds_sealed` says (or cannot rule out) that values sealed under a missing key are stored:
  // then sealing fails, naming the places the key was looked for.
  Result<std::string> seal(std::string_view plain, const SealedValuesCheck& holds_sealed = nullptr);
  // A sealed value opened; a value without the prefix given back as it is. A sealed value that
  // cannot be opened (no key, another key, damaged) is an error, never a wrong value.
  Result<std::string> unseal(std::string_view stored);

  static bool is_sealed(std::string_view stored) {
    return stored.substr(0, kSealedPrefix.size()) == kSealedPrefix;
  }

 private:
  Result<const MasterKey*> key(bool create, const SealedValuesCheck& holds_sealed = nullptr);

  std::shared_ptr<MasterKeyStore> store_;
  std::optional<MasterKey> key_;
};

}  // namespace velmaren::db
