// The paths of the peer API, as the server's route table matches them and the client asks for
// them. Queries are appended by the caller.
#pragma once

#include <string_view>

namespace velmaren::peer_route {

inline constexpr std::string_view kInfo = "/api/v1/info";
inline constexpr std::string_view kHeartbeat = "/api/v1/heartbeat";
inline constexpr std::string_view kAuth = "/api/v1/auth";
inline constexpr std::string_view kPair = "/api/v1/pair";
inline constexpr std::string_view kF2fRequest = "/api/v1/f2f/request";
inline constexpr std::string_view kMessages = "/api/v1/messages";
inline constexpr std::string_view kClipboard = "/api/v1/clipboard";
inline constexpr std::string_view kFileOffset = "/api/v1/files/offset";
inline constexpr std::string_view kFileChunk = "/api/v1/files/chunk";
inline constexpr std::string_view kFileFinish = "/api/v1/files/finish";
inline constexpr std::string_view kFileCancel = "/api/v1/files/cancel";
inline constexpr std::string_view kFileUpload = "/api/v1/files/upload";

}  // namespace velmaren::peer_route
