// The updater's steps that need no network and no window: the check address, reading the
// update service's answer, comparing versions and installing a verified download. The Qt shell
// does the HTTPS requests (certificates and host names verified) and calls these.
//
// The release description (the service's JSON answer to a check; HTTP 204 means no update):
//   "version"   text, required: the offered version ("1.2.0" or "v1.2.0")
//   "notes"     text, optional: release notes
//   "pub_date"  text, optional: publication date (RFC 3339)
//   the download, either at the top level as "url" and "signature", or per platform as
//   "platforms": {"linux-x86_64": {"url": ..., "signature": ...}, ...}; "signature" is the
//   minisign signature file of the download, whole or in base64.
//
// Pure functions except install_update; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/minisign.h"

namespace velmaren {

struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// The platform key of this build in a release description's "platforms": "linux-x86_64",
// "linux-aarch64", ...
std::string updater_platform_key();

// The endpoint with every "{{current_version}}" and "{{target}}" filled in; the target defaults
// to "linux". An empty endpoint means no update service: no address, and no request is made.
std::optional<std::string> update_check_url(std::string_view endpoint, std::string_view current_version,
                                            std::optional<std::string_view> target);

// Compares two version texts: a leading "v" or "V" dropped, split at ".", each part a decimal
// number (anything else counts as 0, a missing part as 0), compared from the left. Negative,
// zero or positive as a is older, equal or newer.
int compare_versions(std::string_view a, std::string_view b);

// The release the service offers, or none when it answered 204 or a version that is not newer
// than `current_version`. Any other status, or a body that is no release description, fails.
Result<std::optional<UpdateRelease>> read_release_description(int http_status, std::string_view body,
                                                              std::string_view current_version,
                                                              std::string_view platform_key);

// Whether a file downloaded for release `a` is the download of release `b`: the same version from
// the same address with the same signature. A check that offers anything else makes an earlier
// download stale.
bool same_download(const UpdateRelease& a, const UpdateRelease& b);

// Installs a downloaded update in place of the executable at `executable_path` (its symbolic
// links resolved): the download's signature is checked against `key`, the file is copied into
// the executable's folder, checked again there (the bytes installed are the bytes verified),
// given the executable's mode and renamed over it. A download whose signature fails is deleted
// and never run. Any failure leaves the executable as it was; a folder that cannot be written
// is such a failure. On success the download is removed.
Status install_update(const std::string& download_path, std::string_view signature_text,
                      const MinisignPublicKey& key, const std::string& executable_path);

}  // namespace velmaren
