// Preparing the process before anything of the application runs.
#pragma once

#include <string>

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

// Makes the C library's character type UTF-8 when the locale the environment names is not
// (a LANG or LC_ALL that names a locale this machine does not have leaves "C"). The web engine
// turns the profile's folder into a native path with the C library's multibyte functions; the
// program's folders carry its Chinese name, so under "C" that path comes out empty and the engine
// keeps the pages' storage in memory: every setting the pages keep would be gone at the next
// start. Call it after the GUI toolkit has read the environment's locale (it sets the locale
// again) and before the web engine starts. Answers what it did, for the log, or "" when the
// character type already was UTF-8.
std::string use_utf8_character_type();

}  // namespace velmaren
