// The arguments of a launch as files for the pages: file URLs turned into paths, the log line
// of a second launch, and the paths a second launch hands to the running program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaren {

// A "file:" URL whose host is absent or "localhost" as its percent-decoded local path; nothing
// for any other URL, a remote host, a URL without a path or a path that is not valid UTF-8.
std::optional<std::string> local_path_from_file_url(std::string_view url);

// Whether the argument is written as a URL ("scheme:" followed by "//", or any "file:" form).
bool looks_like_url(std::string_view argument);

// The launch's own arguments for the setup: each file URL becomes its local path, every other
// URL (a remote host, another scheme) is dropped, a relative path is joined to `cwd`, and
// options ("-...") stay as they are. The program path stays first.
std::vector<std::string> launch_arguments_for_setup(const std::vector<std::string>& argv,
                                                    const std::string& cwd);

// "New instance launched with args: [\"a\", \"b\"], cwd: /dir": the argument list in debug
// notation (quotes and backslashes escaped by a backslash, control characters as escapes so
// one line stays one line).
std::string second_launch_log_line(const std::vector<std::string>& args, const std::string& cwd);

// The paths a second launch names, in order: arguments after the program path that do not
// begin with "-", a file URL as its local path, each joined to the new launch's folder `cwd`
// (an absolute one stands alone) and kept when something exists there and the path is valid
// UTF-8. A relative argument is looked up in the new launch's folder only, never in this
// process's own.
std::vector<std::string> second_launch_paths(const std::vector<std::string>& args,
                                             const std::string& cwd);

}  // namespace velmaren
