/*
 * Builds the pieces of an identity challenge sent to a peer. The nonce is a random string drawn
 * from the challenge alphabet. The request is a raw HTTP/1.1 POST to the peer's auth route,
 * carrying the caller's device id and JSON body.
 */
#include "core/helpers.h"
#include "peer_client/identity_challenge.h"
#include "protocol/headers.h"
#include "protocol/peer_routes.h"

namespace velmaren {

std::string make_challenge_nonce() {
  // Rejection sampling keeps every character equally likely (a plain byte modulo 62 would
  // favour the first eight).
  std::string nonce;
  nonce.reserve(kChallengeNonceLength);
  for (std::size_t i = 0; i < kChallengeNonceLength; ++i) {
    nonce.push_back(kChallengeNonceAlphabet[random_below(kChallengeNonceAlphabet.size())]);
  }
  return nonce;
}

std::string auth_challenge_request(std::string_view ip, std::uint16_t port, std::string_view source_device_id,
                                   std::string_view body) {
  std::string request;
  request.append("POST ").append(peer_route::kAuth).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(ip).append(":").append(std::to_string(port)).append("\r\n");
  request.append("Connection: close\r\nContent-Type: application/json\r\nAccept: application/json\r\n");
  request.append(peer_header::kSourceDeviceId.wire).append(": ").append(source_device_id).append("\r\n");
  // Content-Length counts the bytes of the body as given. With Connection: close, the reply ends
  // when the peer closes the socket.
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  request.append(body);
  return request;
}

}  // namespace velmaren
