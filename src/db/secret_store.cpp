/*
 * Keeps the 32-byte master key either in the Secret Service, through libsecret, or in a private
 * key file, and uses it to seal and open stored secrets with AES-256-GCM. Each Secret Service call
 * runs on a detached thread and is waited for only up to a deadline. PlatformMasterKeyStore looks
 * in the service first and then the file, and on save tries the service before falling back to the
 * file. SecretSealer asks its store once, caches the key it gets, and makes a new key only for
 * sealing and only when the database holds no sealed values. Connection::sealer builds one sealer
 * lazily over the process-wide default store.
 */
#include "db/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

#include "core/helpers.h"
#include "crypto/aes_gcm.h"
#include "crypto/base64.h"
#include "db/connection.h"

namespace velmaren::db {

namespace {

// A null pointer and an empty string both count as unset, so an empty variable is treated like a
// missing one.
bool is_set(const char* value) {
  return value != nullptr && value[0] != '\0';
}

// Recursion creates the missing ancestors from the top down, each with mode 0700 less the umask,
// and stops at the first folder that exists, which keeps its mode. mkdir results are ignored; a
// folder that could not be made shows up as a failed open in save.
void make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (std::filesystem::exists(folder, error)) return;
  make_private_folders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

}  // namespace

// Copies exactly kMasterKeySize bytes, so the caller must supply at least 32 readable bytes.
MasterKey::MasterKey(const std::uint8_t* bytes) {
  std::memcpy(bytes_.data(), bytes, kMasterKeySize);
}

// Copies made through the defaulted copy operations each wipe their own bytes when they are
// destroyed.
MasterKey::~MasterKey() {
  crypto::wipe(bytes_.data(), bytes_.size());
}

MasterKey MasterKey::random() {
  MasterKey key;
  fill_random(key.bytes_.data(), key.bytes_.size());
  return key;
}

// ---------------------------------------------------------------------------------------------
// The key file.

std::string master_key_file_path_from(const char* xdg_config_home, const char* home) {
  std::filesystem::path base;
  // Example: XDG_CONFIG_HOME="/x" gives "/x/<bundle id>/master.key". A relative value such as
  // "cfg" is ignored and gives "$HOME/.config/<bundle id>/master.key".
  if (is_set(xdg_config_home) && xdg_config_home[0] == '/') {
    base = xdg_config_home;
  } else {
    // With HOME unset or empty the base becomes "./.config", relative to the working directory.
    base = std::filesystem::path(is_set(home) ? home : ".") / ".config";
  }
  return (base / VELMAREN_BUNDLE_ID / "master.key").string();
}

std::string master_key_file_path() {
  return master_key_file_path_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

Result<std::optional<MasterKey>> FileMasterKeyStore::load() {
  // O_NOFOLLOW makes the open fail when the last path component is a symlink. ENOENT means no key
  // has been made yet, so the answer is nullopt, not an error.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<MasterKey>();
    return Err("cannot read the master key file: " + error_to_string(errno));
  }
  struct stat info {};
  // fstat on the open descriptor checks the same file that is then read, not a name that could
  // change in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Err("the master key file is not a regular file");
  }
  // A file readable by group or others is narrowed to 0600; the result is ignored, so a failed
  // fchmod does not stop the load.
  if ((info.st_mode & 0077) != 0) ::fchmod(fd, 0600);
  // One byte larger than a key so that a longer file can be detected: a 40-byte file fills 33
  // bytes, and 33 != 32 is then reported as damaged.
  std::uint8_t bytes[kMasterKeySize + 1];
  std::size_t total = 0;
  while (total < sizeof bytes) {
    const ssize_t got = ::read(fd, bytes + total, sizeof bytes - total);
    // EINTR is retried. Any other error or end of file ends the loop, and a short read then fails
    // the size check below.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (total != kMasterKeySize) {
    crypto::wipe(bytes, sizeof bytes);
    return Err("the master key file is damaged");
  }
  MasterKey key(bytes);
  // The stack copy is wiped as soon as the MasterKey holds the bytes.
  crypto::wipe(bytes, sizeof bytes);
  return std::optional<MasterKey>(key);
}

Status FileMasterKeyStore::save(const MasterKey& key) {
  const std::filesystem::path file(path_);
  make_private_folders(file.parent_path());
  // Written beside the final name and renamed over it, so that a crash never leaves half a key;
  // O_EXCL refuses a file planted at the temporary name.
  const std::string temporary = path_ + ".tmp-" + uuid_hex32();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err("cannot write the master key file: " + error_to_string(errno));
  std::size_t written = 0;
  while (written < kMasterKeySize) {
    const ssize_t put = ::write(fd, key.data() + written, kMasterKeySize - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  // fsync runs only after the whole key was written. errno is captured before close can overwrite
  // it.
  const bool synced = written == kMasterKeySize && ::fsync(fd) == 0;
  const int saved_errno = errno;
  ::close(fd);
  if (!synced || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    // Reports rename's errno when the sync succeeded, else the errno of the failed write or fsync.
    const int error = synced ? errno : saved_errno;
    ::unlink(temporary.c_str());
    return Err("cannot write the master key file: " + error_to_string(error));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The Secret Service.

bool session_bus_configured() {
  // An explicit bus address counts as configured without being checked; otherwise the per-user
  // socket $XDG_RUNTIME_DIR/bus must exist and be a socket.
  if (is_set(std::getenv("DBUS_SESSION_BUS_ADDRESS"))) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!is_set(runtime)) return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

namespace {

const SecretSchema* master_key_schema() {
  // A single string attribute, "application", and a null-named entry that ends the list. The
  // schema is static, so its pointer stays valid for detached workers that outlive the caller.
  static const SecretSchema schema = {
      VELMAREN_BUNDLE_ID ".MasterKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// What a Secret Service call gives back to the thread that waits for it.
struct CallOutcome {
  // Set by take_error, by a timeout or by a thread that could not start.
  bool failed = false;
  bool unreachable = false;  // no bus or no service: nothing can be stored there
  std::string error;
  std::string secret;  // the stored text of a lookup; empty when none
};

// Shared by the waiting thread and the worker. The mutex guards done and outcome, and the
// destructor runs when the last owner lets go, wiping any secret still held.
struct ServiceCall {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  CallOutcome outcome;
  GCancellable* cancellable = g_cancellable_new();
  ~ServiceCall() {
    crypto::wipe(outcome.secret);
    g_object_unref(cancellable);
  }
};

// Runs `body` on its own thread and waits at most `timeout`. A call that does not finish in time
// is cancelled and left to end on its own (it holds only the shared call record), so that a
// bus that never answers cannot hang the program.
template <class Body>
std::shared_ptr<ServiceCall> run_with_deadline(std::chrono::milliseconds timeout, Body body) {
  auto call = std::make_shared<ServiceCall>();
  try {
    // The worker captures the shared_ptr by value, so the record outlives a waiter that has
    // already returned on timeout.
    std::thread worker([call, body]() {
      CallOutcome outcome;
      // The body runs without the lock and fills a local outcome.
      body(call->cancellable, outcome);
      std::lock_guard<std::mutex> lock(call->mutex);
      // When the waiter has already marked the call done on timeout, the late result is dropped,
      // so the caller still sees the timeout. The local secret is wiped in both cases.
      if (!call->done) call->outcome = std::move(outcome);
      crypto::wipe(outcome.secret);
      call->done = true;
      call->done_signal.notify_all();
    });
    worker.detach();
  } catch (const std::exception& error) {
    call->done = true;
    call->outcome.failed = true;
    call->outcome.error = std::string("cannot start the Secret Service call: ") + error.what();
    return call;
  }
  std::unique_lock<std::mutex> lock(call->mutex);
  // The predicate guards against spurious wakeups. On timeout the call is cancelled and marked
  // done under the lock, so the worker's later result is discarded.
  if (!call->done_signal.wait_for(lock, timeout, [&] { return call->done; })) {
    g_cancellable_cancel(call->cancellable);
    call->done = true;
    call->outcome.failed = true;
    call->outcome.error = "the Secret Service did not answer in time";
  }
  return call;
}

// Errors that say the service is not there at all, as opposed to a service that may hold a key
// but did not give it (locked, refused, timed out).
bool means_unreachable(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
}

void take_error(GError* error, CallOutcome& outcome) {
  outcome.failed = true;
  // A failure without a GError, such as a store that returns false, is a failure but not
  // "unreachable".
  outcome.unreachable = error != nullptr && means_unreachable(error);
  outcome.error = std::string("Secret Service: ") +
                  (error != nullptr && error->message != nullptr ? error->message : "failed");
  if (error != nullptr) g_error_free(error);
}

}  // namespace

Result<std::optional<MasterKey>> SecretServiceMasterKeyStore::load() {
  // Without a bus or a service nothing can be stored there: that is "no key", not a failure.
  if (!session_bus_configured()) return std::optional<MasterKey>();
  auto call = run_with_deadline(timeout_, [](GCancellable* cancellable, CallOutcome& outcome) {
    GError* problem = nullptr;
    // A null result with no error means the service answered and holds no matching item.
    gchar* found = secret_password_lookup_sync(master_key_schema(), cancellable, &problem, "application",
                                               VELMAREN_BUNDLE_ID, nullptr);
    if (problem != nullptr) {
      take_error(problem, outcome);
    } else if (found != nullptr) {
      outcome.secret = found;
    }
    if (found != nullptr) secret_password_free(found);
  });
  // Read under the mutex because the worker may still be finishing.
  std::lock_guard<std::mutex> lock(call->mutex);
  const CallOutcome& outcome = call->outcome;
  // An absent service is reported as "no key", like a missing bus. A timeout or a locked service
  // is not unreachable and becomes an error below.
  if (outcome.failed && outcome.unreachable) return std::optional<MasterKey>();
  if (outcome.failed) return Err(outcome.error);
  if (outcome.secret.empty()) return std::optional<MasterKey>();
  auto bytes = crypto::base64_decode(outcome.secret);
  // Only a value that decodes to exactly 32 bytes is a key. Anything else is an error rather than
  // nullopt, so that it is never replaced by a new key.
  if (!bytes.ok() || bytes->size() != kMasterKeySize) {
    if (bytes.ok()) crypto::wipe(*bytes);
    return Err("the Secret Service holds a damaged master key");
  }
  MasterKey key(bytes->data());
  crypto::wipe(*bytes);
  return std::optional<MasterKey>(key);
}

std::string SecretServiceMasterKeyStore::where() const {
  return std::string("the Secret Service (") + (session_bus_configured() ? "" : "not reachable: no session bus; ") +
         "attribute application=" VELMAREN_BUNDLE_ID ")";
}

Status SecretServiceMasterKeyStore::save(const MasterKey& key) {
  if (!session_bus_configured()) return Err("no session bus for the Secret Service");
  // Held by a shared_ptr so the worker keeps the text alive after a timed-out caller has returned.
  // The worker wipes it after the store call.
  auto text = std::make_shared<std::string>(crypto::base64_encode(crypto::ByteView(key.data(), key.size())));
  auto call = run_with_deadline(timeout_, [text](GCancellable* cancellable, CallOutcome& outcome) {
    GError* problem = nullptr;
    const gboolean stored = secret_password_store_sync(
        master_key_schema(), SECRET_COLLECTION_DEFAULT, VELMAREN_BUNDLE_ID " master key", text->c_str(),
        cancellable, &problem, "application", VELMAREN_BUNDLE_ID, nullptr);
    crypto::wipe(*text);
    // A false result without a GError still fails, with a generic message.
    if (!stored || problem != nullptr) take_error(problem, outcome);
  });
  std::lock_guard<std::mutex> lock(call->mutex);
  if (call->outcome.failed) return Err(call->outcome.error);
  return {};
}

// ---------------------------------------------------------------------------------------------
// The platform's choice.

Result<std::optional<MasterKey>> PlatformMasterKeyStore::load() {
  std::optional<std::string> service_error;
  if (service_) {
    auto from_service = service_->load();
    // A key from the service wins; the file is not read then.
    if (from_service.ok() && from_service->has_value()) return from_service;
    if (!from_service.ok()) service_error = from_service.error();
  }
  auto from_file = file_->load();
  // A file error is returned as it is. A key found in the file is used even when the service
  // failed.
  if (!from_file.ok() || from_file->has_value()) return from_file;
  // The service may hold the key and did not give it: answering "none" would make a new key
  // that replaces it there, and every secret sealed before would be lost.
  if (service_error) return Err(*service_error);
  // Reached when neither place holds a key and the service is either absent or unreachable, so the
  // sealer may make a new key.
  return std::optional<MasterKey>();
}

std::string PlatformMasterKeyStore::where() const {
  const std::string service = service_ ? service_->where() : std::string("the Secret Service (not looked in: no session bus)");
  return service + " and " + file_->where();
}

Status PlatformMasterKeyStore::save(const MasterKey& key) {
  // A failed service save falls back to the file, and the service's error is discarded.
  if (service_ && service_->save(key).ok()) return {};
  return file_->save(key);
}

std::shared_ptr<MasterKeyStore> make_platform_master_key_store(std::string key_file) {
  std::shared_ptr<MasterKeyStore> service;
  // The bus is checked once, when the store is built, so a bus that appears later is not used by
  // this store.
  if (session_bus_configured()) service = std::make_shared<SecretServiceMasterKeyStore>();
  return std::make_shared<PlatformMasterKeyStore>(std::move(service),
                                                  std::make_shared<FileMasterKeyStore>(std::move(key_file)));
}

std::shared_ptr<MasterKeyStore> default_master_key_store() {
  // A function-local static is initialised once, even when several threads call this at the same
  // time.
  static const std::shared_ptr<MasterKeyStore> store = make_platform_master_key_store(master_key_file_path());
  return store;
}

// ---------------------------------------------------------------------------------------------
// Sealing.

Result<const MasterKey*> SecretSealer::key(bool create, const SealedValuesCheck& holds_sealed) {
  // A cached key is returned without asking the store again.
  if (key_) return &*key_;
  if (!store_) return Err("no master key store");
  auto loaded = store_->load();
  if (!loaded.ok()) return Err("master key unavailable: " + loaded.error());
  if (loaded->has_value()) {
    key_ = **loaded;
    return &*key_;
  }
  // Unsealing passes create=false, so it never makes a key.
  if (!create) return Err("master key unavailable: none was found in " + store_->where());
  // A new key would leave every value sealed before unreadable for good, and once saved it would
  // stand beside the missing one (or lose to it when that one is back).
  if (holds_sealed) {
    auto sealed = holds_sealed();
    // A check that fails is treated like one that found sealed values.
    if (!sealed.ok() || *sealed) {
      return Err("master key unavailable: the database holds secrets sealed under a master key that was not found in " +
                 store_->where() + "; no new key is made (start the program where that key is reachable)");
    }
  }
  MasterKey fresh = MasterKey::random();
  if (Status saved = store_->save(fresh); !saved.ok()) return Err("master key unavailable: " + saved.error());
  // The key is cached only after it was saved, so nothing is ever sealed under a key that was not
  // kept.
  key_ = fresh;
  return &*key_;
}

Result<std::string> SecretSealer::seal(std::string_view plain, const SealedValuesCheck& holds_sealed) {
  auto master = key(true, holds_sealed);
  if (!master.ok()) return Err(master.error());
  auto sealed = crypto::aes256gcm_encrypt(crypto::ByteView((*master)->data(), kMasterKeySize),
                                          crypto::byte_view(plain));
  if (!sealed.ok()) return Err(sealed.error());
  crypto::Bytes packed;
  // Packed as iv ‖ ciphertext ‖ tag. GCM ciphertext is as long as the plaintext, so a 5-byte
  // secret packs to kGcmIvSize + 5 + kGcmTagSize bytes.
  packed.reserve(crypto::kGcmIvSize + sealed->ciphertext.size() + crypto::kGcmTagSize);
  packed.insert(packed.end(), sealed->iv.begin(), sealed->iv.end());
  packed.insert(packed.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  packed.insert(packed.end(), sealed->tag.begin(), sealed->tag.end());
  return std::string(kSealedPrefix) + crypto::base64_encode(crypto::ByteView(packed));
}

Result<std::string> SecretSealer::unseal(std::string_view stored) {
  // Values without the prefix, stored in clear, come back unchanged.
  if (!is_sealed(stored)) return std::string(stored);
  auto packed = crypto::base64_decode(stored.substr(kSealedPrefix.size()));
  // The size is checked before the key is loaded, so a damaged value fails without touching the
  // store.
  if (!packed.ok() || packed->size() < crypto::kGcmIvSize + crypto::kGcmTagSize) {
    return Err("stored secret cannot be unsealed: it is damaged");
  }
  auto master = key(false);
  if (!master.ok()) return Err("stored secret cannot be unsealed: " + master.error());
  const crypto::ByteView all(*packed);
  // Example: a packed value of kGcmIvSize + kGcmTagSize + 5 bytes gives a body of 5.
  const std::size_t body = all.size() - crypto::kGcmIvSize - crypto::kGcmTagSize;
  auto opened = crypto::aes256gcm_decrypt(
      crypto::ByteView((*master)->data(), kMasterKeySize), all.subspan(0, crypto::kGcmIvSize),
      all.subspan(crypto::kGcmIvSize, body), all.subspan(crypto::kGcmIvSize + body));
  // A failed tag check stands for both a wrong key and a changed value, which cannot be told
  // apart.
  if (!opened.ok()) return Err("stored secret cannot be unsealed: wrong master key or damaged value");
  std::string plain = crypto::to_text(*opened);
  crypto::wipe(*opened);
  return plain;
}

SecretSealer& Connection::sealer() const {
  // Made on first use over the process-wide default store, so every connection's sealer shares
  // that store.
  if (!sealer_) sealer_ = std::make_shared<SecretSealer>(default_master_key_store());
  return *sealer_;
}

}  // namespace velmaren::db
