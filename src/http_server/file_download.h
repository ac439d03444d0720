// Streaming a shared file to a browser as an attachment.
//
// Threading: runs on the connection's thread; holds no lock. Callers release the database lock
// before they call it, so a slow browser never holds up other database users.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "http_server/route.h"

namespace velmaren {

// Every byte of the name that is not an ASCII letter or digit as "%XX" (upper-case hex), so
// spaces, ".", "-", "_" and "~" are encoded too.
std::string encode_download_file_name(std::string_view name);

// The response head: 200, application/octet-stream, Content-Length, Content-Disposition
// attachment with the encoded name in filename="…" and after filename*=UTF-8'', Connection: close.
std::string download_response_head(std::uint64_t content_length, std::string_view file_name);

// Opens the file and sends it: the head with Content-Length taken from the opened file (fstat),
// then exactly that many bytes (sendfile, or 256 KiB reads when the file system cannot). A path
// that is not a regular file is refused. Closes the connection in every case. Fails with the
// system's error text of the open, read or write, or when the file shrank while being sent.
Status write_file_download(PeerConnection& connection, const std::string& path, std::string_view file_name);

}  // namespace velmaren
