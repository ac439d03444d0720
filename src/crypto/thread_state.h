// OpenSSL keeps per-thread state (random generators, error queues) that it frees when the
// thread ends. A thread that others wait for to finish calls this first, so that the state is
// gone when they see it done, not a moment later.
#pragma once

namespace velmaren::crypto {

void release_thread_state();

}  // namespace velmaren::crypto
