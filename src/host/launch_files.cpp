/*
 * Keeps the command-line arguments, in order, that name existing file-system entries, skipping the
 * program path, empty arguments and options.
 */
#include "host/launch_files.h"

#include <sys/stat.h>

namespace velmaren {

std::vector<std::string> collect_launch_files(const std::vector<std::string>& argv) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.empty() || arg.front() == '-') continue;
    struct stat info {};
    // stat follows links, so a link whose target is gone is left out.
    if (::stat(arg.c_str(), &info) == 0) files.push_back(arg);
  }
  return files;
}

}  // namespace velmaren
