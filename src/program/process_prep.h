// Preparing the process before anything of the application runs.
#pragma once

namespace velmaren {

// Reopens each closed standard descriptor (0, 1, 2) on /dev/null and ignores SIGPIPE, so that
// writing to a socket the peer closed fails with EPIPE instead of ending the process. Aborts
// when either cannot be done.
void prepare_process();

// The most descriptors the process will open at once: its soft limit raised to the hard limit,
// at most kMaxDescriptorLimit, so that the peer server's connection caps bound it rather than a
// default soft limit of 1,024. Never lowers the soft limit. Answers the limit now in force.
inline constexpr unsigned long long kMaxDescriptorLimit = 65'536;
unsigned long long raise_descriptor_limit();

}  // namespace velmaren
