// A UDP socket as the discovery threads use it: receive one datagram (or learn that the owner
// asked to stop), send one datagram to an IPv4 address. The responder is written against the
// interface so that its loop is tested with scripted receive errors.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace velmaren::discovery {

struct Datagram {
  std::string bytes;
  sockaddr_in source{};
};

struct ReceiveOutcome {
  enum class Kind { datagram, error, stopped };
  Kind kind = Kind::stopped;
  Datagram datagram;
  std::string error;  // for Kind::error
};

class DatagramEndpoint {
 public:
  virtual ~DatagramEndpoint() = default;
  // Blocks until a datagram of up to `max_bytes` (a longer one is cut), an error, or stop.
  virtual ReceiveOutcome receive(std::size_t max_bytes) = 0;
  // Sends one datagram; the error text is the system error in its detailed, multi-line form.
  virtual Status send_to(std::string_view bytes, const sockaddr_in& target) = 0;
};

// A bound socket whose receive also wakes when `stop` is requested.
class UdpEndpoint final : public DatagramEndpoint {
 public:
  // Binds address:port (no reuse or broadcast option). The error is the system's text.
  static Result<std::unique_ptr<UdpEndpoint>> bind(const std::string& address, std::uint16_t port,
                                                   std::stop_token stop);
  ~UdpEndpoint() override;

  ReceiveOutcome receive(std::size_t max_bytes) override;
  Status send_to(std::string_view bytes, const sockaddr_in& target) override;

 private:
  UdpEndpoint(UniqueFd socket, UniqueFd wake, std::stop_token stop);
  UniqueFd socket_;
  UniqueFd wake_;
  std::stop_callback<std::function<void()>> on_stop_;
};

// "ip:port" of an IPv4 socket address.
std::string endpoint_text(const sockaddr_in& address);
// The source address of a datagram as dotted text.
std::string address_text(const sockaddr_in& address);
// An IPv4 socket address for dotted text, or nothing for any other text.
std::optional<sockaddr_in> ipv4_endpoint(const std::string& ip, std::uint16_t port);
// An error number in the detailed form of the send-failure line (several lines).
std::string os_error_detail(int error_number);

}  // namespace velmaren::discovery
