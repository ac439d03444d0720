// The upload driver: sends one local file to one peer with the chunked, resumable upload. It
// asks the peer which chunks it holds, has a reader thread read and hash the file once, posts
// the missing chunks on uploader threads (at most four alive, joined oldest first), reports
// progress from a progress thread, honours pause and cancel between chunks, and finishes.
//
// Threading: send_files_to_device blocks its caller for the whole transfer; every thread it
// starts is joined before it returns. Any number of transfers may run at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "state/app_state.h"
#include "core/result.h"
#include "state/transfer_tables.h"
#include "peer_client/upload_env.h"
#include "peer_client/upload_workers.h"

namespace velmaren {

inline constexpr std::uint64_t kPhoneChunkSize = 4 * 1024 * 1024;
inline constexpr std::uint64_t kComputerChunkSize = 8 * 1024 * 1024;
inline constexpr std::uint16_t kResumeQueryTimeoutMs = 15'000;
inline constexpr std::chrono::milliseconds kPausePollInterval{100};
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

// The end of one send: no error means success. No id only for the refusals before one exists.
struct UploadOutcome {
  std::optional<std::string> transfer_id;
  std::optional<std::string> error;
  // The name under which the peer stored the file, when its finish reply said so.
  std::optional<std::string> stored_name;
};

UploadOutcome send_files_to_device(const AppHandle& app, std::string_view peer_ip, std::uint16_t peer_port,
                                   std::string_view source_path, std::string_view device_id,
                                   std::optional<std::string> transfer_id, std::optional<std::string> f2f_token,
                                   UploadWorkers* workers = nullptr);

// outgoing_progress_json with "error" added when given, emitted as "transfer-progress"; a
// failed emission is ignored.
void emit_outgoing_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                            std::uint64_t transferred, std::uint64_t total, std::string_view status,
                            std::optional<std::string> error = std::nullopt);


// A running uploader: its task and the slot its result lands in.
struct UploaderHandle {
  WorkerTask thread;
  std::shared_ptr<std::optional<Status>> result;
};
using UploaderList = std::deque<UploaderHandle>;

// Joins the oldest uploader and gives its result ("chunk upload thread panicked" when it ended
// without one). The list must not be empty.
Status join_oldest_uploader(UploaderList& uploaders);
// Joins every uploader in order, dropping the results.
void join_all_uploaders(UploaderList& uploaders);

// 4 MiB for phones and tablets (tested first) and unknown peers, 8 MiB for computers, from the
// device record's "platform" and "type" (null: no record).
std::uint64_t chunk_size_for_device(const json* device);
// The last normal component of the path (trailing "/" ignored), or "unknown" when there is none
// or it is not valid UTF-8.
std::string transfer_file_name(std::string_view path);
// "transfer-{ms}-{pid}", the milliseconds moved past the last id made, so that no two ids of
// this process are equal.
std::string make_transfer_id();

}  // namespace velmaren
