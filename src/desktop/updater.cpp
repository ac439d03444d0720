/*
 * Implements the updater's pure steps and the installation. version_parts splits version texts
 * into numeric parts, which are compared part by part, and read_release_description uses that
 * comparison to drop releases that are not newer before it looks at any download field.
 * install_update verifies the minisign signature, copies the download into a temporary file beside
 * the executable, verifies that copy again, gives it the old mode and renames it over the target.
 * On its failure paths it deletes the download or the temporary file.
 */
#include "desktop/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/helpers.h"
#include "core/json_fields.h"
#include "core/unique_fd.h"

namespace velmaren {
namespace {

constexpr std::string_view kInstallError = "cannot install the update: ";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::uint64_t version_part(std::string_view part) {
  // A part longer than 18 digits counts as 0, which keeps value * 10 within 64 bits: eighteen
  // nines fit, while a 20-digit text could wrap.
  if (part.empty() || part.size() > 18) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    // Any non-digit makes the whole part 0, so the "2-beta" of "1.2-beta" reads as 0 and the
    // version as [1, 0].
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::vector<std::uint64_t> version_parts(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    // substr with npos takes the rest, so the last part is pushed before the loop ends; "v1.2.10"
    // gives [1, 2, 10] and an empty text gives [0].
    parts.push_back(version_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

Err install_error(const std::string& what, int error_number) {
  return Err(std::string(kInstallError) + what + ": " + error_to_string(error_number));
}

// Copies the file into `fd` and flushes it to the disk.
Status copy_into(const std::string& from, int to_fd) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return install_error("cannot open the download " + from, errno);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    // EINTR retries the read; a short write is continued from where it stopped until the whole
    // chunk is out.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return install_error("cannot read the download", errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to_fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return install_error("cannot write the new executable", errno);
      done += put;
    }
  }
  if (::fsync(to_fd) != 0) return install_error("cannot flush the new executable", errno);
  return Status::success();
}

}  // namespace

std::string updater_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::optional<std::string> update_check_url(std::string_view endpoint, std::string_view current_version,
                                            std::optional<std::string_view> target) {
  if (endpoint.empty()) return std::nullopt;
  std::string url(endpoint);
  replace_all(url, "{{current_version}}", current_version);
  replace_all(url, "{{target}}", target.value_or("linux"));
  return url;
}

int compare_versions(std::string_view a, std::string_view b) {
  const std::vector<std::uint64_t> left = version_parts(a);
  const std::vector<std::uint64_t> right = version_parts(b);
  // The shorter list is padded with zeros, so "1.2" equals "1.2.0", and "1.10" is newer than "1.9"
  // because 10 > 9.
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint64_t l = i < left.size() ? left[i] : 0;
    const std::uint64_t r = i < right.size() ? right[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

bool same_download(const UpdateRelease& a, const UpdateRelease& b) {
  return a.version == b.version && a.url == b.url && a.signature == b.signature;
}

Result<std::optional<UpdateRelease>> read_release_description(int http_status, std::string_view body,
                                                              std::string_view current_version,
                                                              std::string_view platform_key) {
  // 204 means no update and is checked before the 2xx range, which would otherwise treat its empty
  // body as bad JSON.
  if (http_status == 204) return std::optional<UpdateRelease>();
  if (http_status < 200 || http_status > 299) {
    return Err("update check failed: the update service answered HTTP " + std::to_string(http_status));
  }
  Result<json> parsed = parse_json_body(body);
  if (!parsed) return Err("update check failed: the answer is not JSON: " + parsed.error());
  const json& answer = *parsed;
  if (!answer.is_object()) return Err("update check failed: the answer is not a release description");
  UpdateRelease release;
  release.version = text_member_or(answer, "version");
  if (release.version.empty()) return Err("update check failed: the release description has no \"version\"");
  // An older or equal version returns nothing before any download field is read, so such an answer
  // needs no url or signature.
  if (compare_versions(release.version, current_version) <= 0) return std::optional<UpdateRelease>();
  release.notes = text_member_or(answer, "notes");
  release.pub_date = text_member_or(answer, "pub_date");

  const json* download = &answer;
  // When "platforms" exists, its entry for this build replaces the top-level url and signature
  // entirely; a missing entry fails even if the top level has them.
  if (const auto platforms = answer.find("platforms"); platforms != answer.end()) {
    if (!platforms->is_object()) return Err("update check failed: \"platforms\" is not an object");
    const auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object()) {
      return Err("update check failed: the release has no download for " + std::string(platform_key));
    }
    download = &*entry;
  }
  release.url = text_member_or(*download, "url");
  release.signature = text_member_or(*download, "signature");
  if (release.url.empty() || release.signature.empty()) {
    return Err("update check failed: the release has no download for " + std::string(platform_key));
  }
  return std::optional<UpdateRelease>(std::move(release));
}

Status install_update(const std::string& download_path, std::string_view signature_text,
                      const MinisignPublicKey& key, const std::string& executable_path) {
  // A download that fails its check must not stay around to be started by anyone.
  auto refuse = [&](const std::string& why) -> Status {
    ::unlink(download_path.c_str());
    return Err(std::string(kInstallError) + why);
  };
  Result<MinisignSignature> signature = parse_minisign_signature(signature_text);
  if (!signature) return refuse(signature.error());
  if (Status verified = verify_minisign_file(key, *signature, download_path); !verified) {
    return refuse(verified.error());
  }

  std::error_code error;
  // canonical resolves symbolic links, so the rename replaces the real file and not a link to it.
  const std::filesystem::path target = std::filesystem::canonical(executable_path, error);
  if (error) return Err(std::string(kInstallError) + "cannot find the executable " + executable_path + ": " + error.message());
  struct stat current {};
  if (::stat(target.c_str(), &current) != 0) return install_error("cannot read " + target.string(), errno);
  const std::string folder = target.parent_path().string();

  // The new file is made beside the executable, so that the final rename is atomic.
  std::string staging = folder + "/.velmaren-update-XXXXXX";
  // mkstemp fills in the X's and creates the file with mode 0600, hence the fchmod below; masking
  // with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
  UniqueFd out(::mkstemp(staging.data()));
  if (!out.valid()) return install_error("the folder " + folder + " is not writable", errno);
  auto abandon = [&](Status failure) {
    ::unlink(staging.c_str());
    return failure;
  };
  if (Status copied = copy_into(download_path, out.get()); !copied) return abandon(copied);
  if (::fchmod(out.get(), current.st_mode & 07777) != 0) {
    return abandon(install_error("cannot set the mode of the new executable", errno));
  }
  // The descriptor is closed before the second check, which reads the staged file by its path.
  out.reset();
  // The copy is what will run, so the copy is what must carry the signature.
  if (Status verified = verify_minisign_file(key, *signature, staging); !verified) {
    ::unlink(download_path.c_str());
    return abandon(Err(std::string(kInstallError) + verified.error()));
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    return abandon(install_error("cannot replace " + target.string(), errno));
  }
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the folder makes the rename durable; a failure here is ignored because the executable
  // has already been replaced.
  if (dir.valid()) (void)::fsync(dir.get());
  ::unlink(download_path.c_str());
  return Status::success();
}

}  // namespace velmaren
