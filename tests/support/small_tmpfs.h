// A small tmpfs of a given size, mounted on a fresh folder for one test and unmounted
// afterwards, so a full disk can be staged and then given room (remount with a larger size).
// Mounting needs root; `skip_reason()` says why there is no mount.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace velmaren::testing {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::uint64_t bytes) {
    if (::geteuid() != 0) {
      skip_reason_ = "mounting a tmpfs needs root";
      return;
    }
    if (::mount("velmaren-test", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(bytes).c_str()) != 0) {
      skip_reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    // Lazily, so that a file a server thread still holds open cannot keep the mount.
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& skip_reason() const { return skip_reason_; }
  const std::filesystem::path& path() const { return folder_.path(); }

  // Gives the file system a new size; what it holds stays.
  bool resize(std::uint64_t bytes) {
    return ::mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                   options(bytes).c_str()) == 0;
  }

 private:
  static std::string options(std::uint64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0700"; }

  TempDir folder_;
  bool mounted_ = false;
  std::string skip_reason_;
};

}  // namespace velmaren::testing
