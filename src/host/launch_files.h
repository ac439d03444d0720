// The file paths given on the command line, as the setup queues them for the pages.
#pragma once

#include <string>
#include <vector>

namespace velmaren {

// Every argument after the program's path that does not begin with "-", is not empty and names
// an existing file-system entry (file, folder, link target), in order.
std::vector<std::string> collect_launch_files(const std::vector<std::string>& argv);

}  // namespace velmaren
