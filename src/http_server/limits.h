// Every limit and fixed value of the peer server's transport, in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/small_thread.h"
#include "protocol/wire.h"

namespace velmaren {

inline constexpr const char* kPeerBindAddress = "0.0.0.0";
inline constexpr int kListenBacklog = 128;

// One receive call reads at most this much, into one buffer per connection.
inline constexpr std::size_t kReceiveStep = 262'144;
// Bytes buffered without the end of the header block before the connection is dropped.
inline constexpr std::size_t kMaxHeaderBytes = 65'536;
// Declared Content-Length, and the sum of the chunk sizes of a chunked body.
inline constexpr std::uint64_t kMaxBodyBytes = 20'971'520;
// A chunk-size line (size and extensions) longer than this is not a real client.
inline constexpr std::size_t kMaxChunkSizeLine = 4'096;

// Receive and send time-outs of every accepted connection.
inline constexpr std::chrono::milliseconds kSocketTimeout{10'000};
// The whole header block must have arrived this long after accept: a client that trickles a
// byte now and then is dropped like a silent one. Body receives keep the per-receive time-out.
inline constexpr std::chrono::milliseconds kHeaderTimeLimit{10'000};

// Live connection threads; at the cap the listener waits and the backlog holds the rest.
inline constexpr std::size_t kDefaultMaxConnections = 1'024;
// Live connections from one peer address; one more is closed at once after accept, so that one
// host cannot hold every connection thread. Far above what one phone or computer opens.
inline constexpr std::size_t kDefaultMaxConnectionsPerAddress = 128;
// Stack of one connection thread: the handlers keep large data on the heap.
inline constexpr std::size_t kConnectionStackBytes = kSmallThreadStackBytes;

// How long stopping the server waits for live connections to end after shutting them down.
inline constexpr std::chrono::milliseconds kStopDrainTime{2'000};

}  // namespace velmaren
