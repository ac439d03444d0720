// Preparing the process before anything of the application runs.
#pragma once

namespace velmaren {

// Reopens each closed standard descriptor (0, 1, 2) on /dev/null and ignores SIGPIPE, so that
// writing to a socket the peer closed fails with EPIPE instead of ending the process. Aborts
// when either cannot be done.
void prepare_process();

}  // namespace velmaren
