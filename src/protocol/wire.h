// Fixed values of the peer protocol that the server, the client and discovery share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmaren {

// The peer API's TCP port on every IPv4 interface; a device record without a port means this.
inline constexpr std::uint16_t kPeerPort = 38888;

// Characters of the pickup code that a new share link gets (the share's id). A typed code
// shorter than this never finds a share by its ending.
inline constexpr std::size_t kShareCodeLength = 4;

// Socket buffer asked for on both ends of a transfer connection (the system caps it). Every
// chunk comes on a fresh connection, and the default buffers start small and grow only as the
// chunk arrives; megabyte chunks on a fast link are then limited by the window, not the link.
inline constexpr int kTransferSocketBufferBytes = 4 * 1024 * 1024;

// The failure text of a transfer stopped by a cancel, on the sending side and on the receiving
// side's request reader alike; the refusal code of the same name is in peer_errors.
inline constexpr std::string_view kTransferCancelledText = "TRANSFER_CANCELLED";

}  // namespace velmaren
