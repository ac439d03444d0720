/*
 * Sends one regular file to a peer as a chunked, resumable upload. send_files_to_device checks the
 * file, registers the transfer, and picks a chunk size from the peer's device record. It then asks
 * the peer which chunks it already holds, finishes an empty file directly, and hands any other
 * file to run_threads. In run_threads, a reader fills a ChunkQueue while the calling thread takes
 * each chunk, honours cancel and pause, and starts uploader tasks, which are joined oldest first.
 * A progress task reports from a shared TransferCounter. finish_and_confirm sends the finish with
 * the reader's digest and, if its reply times out, polls the resume query until the peer reports
 * completion.
 */
#include "peer_client/upload_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/json_fields.h"
#include "core/text.h"
#include "db/devices.h"
#include "peer_client/chunk_reader.h"
#include "peer_client/chunk_upload.h"
#include "peer_client/upload_finish.h"
#include "peer_client/upload_http.h"
#include "protocol/chunk_geometry.h"
#include "protocol/peer_routes.h"
#include "protocol/peer_errors.h"

namespace velmaren {

namespace {

// Rounds the size up to whole GiB for the finish poll window, e.g. 2.5 GiB counts as 3.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// True at the first part found anywhere in the text; matching is by substring, so "ios" also
// matches inside a longer word.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// Asked of the device list once per change of the devices, not for every file of a list.
std::uint64_t chunk_size_for_peer(const AppHandle& app, std::string_view peer_ip) {
  AppState& state = app.state();
  // The lambda computes the size from the device list; a list that cannot be read gives the phone
  // size instead of an error.
  auto size = state.derived.upload_chunk_sizes.get(state.db, peer_ip, [peer_ip](const db::Connection& connection) {
    Result<json> devices = db::list_devices(connection);
    if (!devices) return Result<std::uint64_t>(kPhoneChunkSize);
    return Result<std::uint64_t>(chunk_size_for_device(find_device_by_ip(*devices, peer_ip)));
  });
  // A failed lookup also falls back to the smaller phone chunk size.
  return size ? *size : kPhoneChunkSize;
}

bool is_unsigned(const json& value) { return value.is_number_unsigned(); }

// The resume query of the transfer: the peer's OffsetReply, or the failure text.
Result<json> query_resume(std::string_view host, std::uint16_t port, const std::string& transfer_id,
                          std::string_view device_id, std::uint64_t size, std::uint64_t chunk_size,
                          std::uint64_t chunk_count, const std::optional<std::string>& f2f_token) {
  // The query carries our geometry so that received_chunks can check that the peer's answer
  // matches it.
  const std::string path = std::string(peer_route::kFileOffset) + "?transferId=" + percent_encode(transfer_id) +
                           "&deviceId=" + percent_encode(device_id) + "&fileSize=" + to_decimal(size) +
                           "&chunkSize=" + to_decimal(chunk_size) + "&chunkCount=" + to_decimal(chunk_count);
  HeaderList headers = {header_entry(peer_header::kSourceDeviceId, std::string(device_id))};
  if (f2f_token) headers.push_back(header_entry(peer_header::kF2fToken, *f2f_token));
  Result<UploadHttpReply> reply =
      send_http_request(host, port, "GET", path, headers, "", kResumeQueryTimeoutMs, nullptr, std::nullopt);
  if (!reply) return Err(reply.error());
  // 404 becomes the fixed text "ROUTE_NOT_FOUND" rather than a status message.
  if (reply->status == 404) return Err("ROUTE_NOT_FOUND");
  const json body = reply_json(*reply);
  // A refusal of the peer names why (for example that it does not know us), which the pages
  // show as "unbound".
  if (reply->status == 403 && body.is_object() && body.contains("code") && body["code"].is_string()) {
    return Err(body["code"].get<std::string>());
  }
  // Any other status, including a 403 without a string "code", gives e.g. "status check failed
  // (500)".
  if (reply->status != 200) return Err("status check failed (" + std::to_string(reply->status) + ")");
  return body;
}

// Only a JSON boolean true counts; "true" or 1 do not.
bool answers_completed(const json& reply) {
  if (!reply.is_object()) return false;
  const auto completed = reply.find("completed");
  return completed != reply.end() && completed->is_boolean() && completed->get<bool>();
}

// The chunks the peer holds, when its geometry is ours.
std::set<std::uint64_t> received_chunks(const json& reply, std::uint64_t chunk_size, std::uint64_t chunk_count) {
  std::set<std::uint64_t> received;
  if (!reply.is_object()) return received;
  const auto size = reply.find("chunkSize");
  // Absent size or count fields are accepted. A mismatch, e.g. the peer holding 4 MiB chunks when
  // we use 8 MiB, yields an empty set, so every chunk is sent again.
  if (size != reply.end() && is_unsigned(*size) && size->get<std::uint64_t>() != chunk_size) return received;
  const auto count = reply.find("chunkCount");
  if (count != reply.end() && is_unsigned(*count) && count->get<std::uint64_t>() != chunk_count) return received;
  const auto list = reply.find("receivedChunks");
  if (list == reply.end() || !list->is_array()) return received;
  for (const json& element : *list) {
    // Non-numeric or out-of-range indices are dropped, and the set merges duplicates, so the
    // already_held sum counts each chunk once.
    if (is_unsigned(element) && element.get<std::uint64_t>() < chunk_count) received.insert(element.get<std::uint64_t>());
  }
  return received;
}

// The request went out but its reply did not come in time (a connect that timed out never
// reached the peer and is a plain failure).
bool receive_timed_out(const std::string& error) { return error == error_to_string(EAGAIN); }

// Filled once by send_files_to_device and only read afterwards; the multi-chunk reader task gets
// its own copy.
struct TransferSpec {
  TransferTables* tables = nullptr;
  std::string host;
  std::uint16_t port = 0;
  std::string file_name;
  std::string transfer_id;
  std::string device_id;
  std::optional<std::string> f2f_token;
  std::uint64_t size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
};

// The finish, and when its reply timed out, the resume query until the peer says the transfer
// completed: a large file's joining may outlast the finish's time limit.
Result<FinishAccepted> finish_and_confirm(const TransferSpec& t, const std::string& sha256, const UploadEnv& env) {
  const std::optional<std::string_view> token =
      t.f2f_token ? std::optional<std::string_view>(*t.f2f_token) : std::nullopt;
  Result<FinishAccepted> finished = finish_upload(*t.tables, t.host, t.port, t.file_name, t.size, t.transfer_id,
                                                  t.device_id, t.chunk_size, t.chunk_count, sha256, token, env.finish_timeout_ms);
  // Only a receive time-out leads to polling; every other failure, and success, returns as is.
  if (finished || !receive_timed_out(finished.error())) return finished;

  // The window is the base plus the per-GiB allowance times the size in whole GiB, e.g. 3 times
  // for 2.5 GiB; an empty file gets the base alone.
  const auto deadline = env.now() + env.finish_poll_base + env.finish_poll_per_gib * ((t.size + kGiB - 1) / kGiB);
  while (env.now() < deadline) {
    // Sleeps before each query and checks for cancel after each sleep.
    env.sleep(env.finish_poll_interval, t.transfer_id);
    if (is_transfer_cancelled(*t.tables, t.transfer_id)) return Err(std::string(kTransferCancelledText));
    Result<json> state = query_resume(t.host, t.port, t.transfer_id, t.device_id, t.size, t.chunk_size,
                                      t.chunk_count, t.f2f_token);
    // A failed query or an unfinished transfer only leads to another round until the window
    // closes.
    if (!state || !answers_completed(*state)) continue;
    // A repeated finish of a completed transfer answers at once with the stored name.
    Result<FinishAccepted> again = finish_upload(*t.tables, t.host, t.port, t.file_name, t.size, t.transfer_id,
                                                 t.device_id, t.chunk_size, t.chunk_count, sha256, token, kFinishTimeoutMs);
    // Even if the repeated finish fails, the transfer counts as done, just without a stored name.
    return again ? std::move(again.value()) : FinishAccepted{};
  }
  // Once the window has passed, the first finish's time-out error is returned.
  return finished;
}

// The threads of one transfer whose size is above 0, from start to the finish.
UploadOutcome run_threads(const AppHandle& app, const TransferSpec& t, std::string_view source_path,
                          const std::set<std::uint64_t>& received, std::uint64_t already_held,
                          const UploadEnv& env, UploadWorkers& workers) {
  const auto fail = [&](std::string error) { return UploadOutcome{t.transfer_id, std::move(error), std::nullopt}; };

  // The queue's capacity bounds how many chunks the reader reads ahead of the uploads.
  ChunkQueue queue(kReaderQueueCapacity);
  // Shared so the reader task can write it; it stays empty when the reader throws, which later
  // reads as "reader thread panicked".
  auto reader_result = std::make_shared<std::optional<Result<std::string>>>();
  Result<WorkerTask> reader = WorkerTask();
  if (t.chunk_count == 1) {
    // One chunk fits the queue: read here, as a reader would, without handing over and back.
    try {
      *reader_result = chunk_reader_thread(std::string(source_path), t.chunk_count, t.chunk_size, t.size, queue);
    } catch (...) {
      // Closing the sending side lets the receive loop below end instead of waiting for chunks
      // that will never come.
      queue.close_sender();
    }
  } else {
    reader = workers.run([&queue, reader_result, path = std::string(source_path), t]() noexcept {
      try {
        *reader_result = chunk_reader_thread(path, t.chunk_count, t.chunk_size, t.size, queue);
      } catch (...) {
        queue.close_sender();
      }
    });
  }
  // For one chunk, reader is a default task; it fails only when the multi-chunk reader could not
  // be started.
  if (!reader) return fail(reader.error());
  // The reader holds the queue: it is stopped and joined before the queue goes away.
  const auto stop_reader = [&] {
    queue.close_receiver();
    // The joinable check covers the single-chunk case, where no reader thread was started.
    if (reader->joinable()) reader->join();
  };

  const auto started = env.now();
  // End-to-end context is looked up only when there is no f2f token; an absent context leaves e2e
  // null for every chunk.
  std::shared_ptr<const E2eUploadContext> e2e;
  if (!t.f2f_token) {
    Result<std::optional<E2eUploadContext>> context = e2e_upload_context(app, t.host);
    if (!context) {
      stop_reader();
      return fail(context.error());
    }
    if (context->has_value()) e2e = std::make_shared<const E2eUploadContext>(std::move(**context));
  }

  // Starts at the bytes the peer already holds, so progress includes resumed chunks.
  auto counter = std::make_shared<TransferCounter>(already_held);
  DoneSignal done;
  // Captures locals by reference; every return after it joins it, through stop or ended.
  Result<WorkerTask> progress = workers.run([&]() noexcept {
    try {
      report_transfer_progress(app, t.transfer_id, t.file_name, started, done, *counter, t.size, env);
    } catch (...) {
      // Progress never fails the transfer.
    }
  });
  if (!progress) {
    stop_reader();
    return fail(progress.error());
  }

  UploaderList uploaders;
  std::uint64_t started_uploads = 0;
  // Set by the first uploader the peer refuses for a full disk: no further chunk is started.
  auto disk_full = std::make_shared<std::atomic<bool>>(false);
  // Order of teardown: stop the queue, signal and join progress, join the uploaders (their results
  // dropped), then stop the reader.
  const auto stop = [&](std::string error) {
    queue.close_receiver();
    done.set();
    progress->join();
    join_all_uploaders(uploaders);
    stop_reader();
    return fail(std::move(error));
  };

  // Ends when the queue yields no more chunks.
  while (std::optional<FileChunk> chunk = queue.receive()) {
    if (is_transfer_cancelled(*t.tables, t.transfer_id)) return stop(std::string(kTransferCancelledText));
    // Cancel is checked before, during and after a pause, so a transfer cancelled while paused
    // never sends another chunk.
    while (is_transfer_paused(*t.tables, t.transfer_id)) {
      if (is_transfer_cancelled(*t.tables, t.transfer_id)) return stop(std::string(kTransferCancelledText));
      env.sleep(kPausePollInterval, t.transfer_id);
    }
    if (is_transfer_cancelled(*t.tables, t.transfer_id)) return stop(std::string(kTransferCancelledText));
    // A chunk the peer holds is skipped; it was still read, so the file's digest covers it.
    if (received.count(chunk->index) != 0) continue;
    // Uploads already running finish; only new chunks stop after a disk-full refusal.
    if (disk_full->load()) return stop(std::string(peer_error_text(PeerErrorCode::kIoDiskFull)));
    // Frees a slot by joining the oldest; one failed chunk ends the whole transfer.
    while (uploaders.size() >= kUploadConcurrency) {
      if (Status joined = join_oldest_uploader(uploaders); !joined) return stop(joined.error());
    }
    ChunkUpload upload{t.tables, t.host,   t.port,        t.file_name,         t.transfer_id, t.device_id,
                       t.f2f_token, e2e,        counter,             static_cast<std::size_t>(started_uploads),
                       t.size,   t.chunk_size,  t.chunk_count,       std::move(*chunk)};
    if (t.chunk_count == 1) {
      // The chunk is the whole file, whose digest the read gave already.
      if (reader_result->has_value() && **reader_result) upload.chunk.sha256 = (*reader_result)->value();
      // A file of one chunk has nothing to overlap: its chunk goes from this thread.
      if (Status sent = upload_chunk(std::move(upload), env); !sent) return stop(sent.error());
      ++started_uploads;
      continue;
    }
    // Shared between the task and its handle; it stays empty when upload_chunk throws.
    auto result = std::make_shared<std::optional<Status>>();
    Result<WorkerTask> uploader = workers.run([upload = std::move(upload), result, env, disk_full]() mutable noexcept {
      try {
        *result = upload_chunk(std::move(upload), env);
        // Only the disk-full error text raises the shared flag; other errors come out at the join.
        if (!**result && (*result)->error() == peer_error_text(PeerErrorCode::kIoDiskFull)) disk_full->store(true);
      } catch (...) {
        // No result: the join reports the thread as panicked.
      }
    });
    if (!uploader) return stop(uploader.error());
    uploaders.push_back(UploaderHandle{std::move(*uploader), std::move(result)});
    ++started_uploads;
  }

  // Drains the remaining uploaders in start order; the first failure stops the transfer.
  while (!uploaders.empty()) {
    if (Status joined = join_oldest_uploader(uploaders); !joined) return stop(joined.error());
  }
  // Cancel is sampled once every upload has ended and before progress is told to stop.
  const bool cancelled = is_transfer_cancelled(*t.tables, t.transfer_id);
  done.set();
  // The progress thread's last event goes out while the finish is on its way; it is waited for
  // before any later event of the transfer (the "completed" here, or the caller's "failed").
  const auto ended = [&](UploadOutcome outcome) {
    progress->join();
    return outcome;
  };
  stop_reader();
  if (cancelled) return ended(fail(std::string(kTransferCancelledText)));

  // An empty slot means the reader threw before it produced a result.
  if (!reader_result->has_value()) return ended(fail("reader thread panicked"));
  if (!**reader_result) return ended(fail((*reader_result)->error()));
  // The finish carries the whole-file digest returned by the reader.
  Result<FinishAccepted> finished = finish_and_confirm(t, (*reader_result)->value(), env);
  if (!finished) return ended(fail(finished.error()));
  UploadOutcome outcome = ended(UploadOutcome{t.transfer_id, std::nullopt, finished->stored_name});
  // Emitted after the progress task has joined, so "completed" is the last event.
  emit_outgoing_progress(app, t.transfer_id, t.file_name, t.size, t.size, "completed");
  return outcome;
}

}  // namespace

// Phone markers are tested first, so platform "android" with type "laptop" gets 4 MiB; a record
// matching neither group gets the phone size.
std::uint64_t chunk_size_for_device(const json* device) {
  if (device == nullptr || !device->is_object()) return kPhoneChunkSize;
  const std::string platform = ascii_lower(text_member_or(*device, "platform"));
  const std::string type = ascii_lower(text_member_or(*device, "type"));
  if (contains_any(platform, {"android", "ios"}) || contains_any(type, {"smartphone", "tablet"})) {
    return kPhoneChunkSize;
  }
  if (contains_any(platform, {"windows", "mac", "linux"}) || contains_any(type, {"computer", "desktop", "laptop"})) {
    return kComputerChunkSize;
  }
  return kPhoneChunkSize;
}

// For example, "/a/b/./" loses its "/", then "/." leaves "/a/b", giving "b"; "/" becomes empty and
// gives "unknown".
std::string transfer_file_name(std::string_view path) {
  // Trailing separators and "." components name the folder before them.
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return "unknown";
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return "unknown";
  return std::string(last);
}

// The statics are shared by all threads under the mutex. Two calls in millisecond 1000 give 1000
// and 1001, and later calls keep counting from the last id.
std::string make_transfer_id() {
  static std::mutex mutex;
  static std::uint64_t last = 0;
  std::uint64_t ms = now_millis();
  {
    std::lock_guard lock(mutex);
    if (ms <= last) ms = last + 1;
    last = ms;
  }
  return "transfer-" + to_decimal(ms) + "-" + to_decimal(static_cast<std::uint64_t>(::getpid()));
}

void emit_outgoing_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                            std::uint64_t transferred, std::uint64_t total, std::string_view status,
                            std::optional<std::string> error) {
  json event = outgoing_progress_json(transfer_id, file_name, transferred, total, status);
  // The error is added only when given; the status stays as the caller passed it.
  if (error) event["error"] = std::move(*error);
  (void)app.emit("transfer-progress", event);
}

Status join_oldest_uploader(UploaderList& uploaders) {
  // Moves the front out before joining; the list must not be empty.
  UploaderHandle oldest = std::move(uploaders.front());
  uploaders.pop_front();
  if (oldest.thread.joinable()) oldest.thread.join();
  // A missing or empty result slot means the task ended without setting one.
  if (!oldest.result || !oldest.result->has_value()) return Err("chunk upload thread panicked");
  return std::move(**oldest.result);
}

void join_all_uploaders(UploaderList& uploaders) {
  while (!uploaders.empty()) (void)join_oldest_uploader(uploaders);
}

UploadOutcome send_files_to_device(const AppHandle& app, std::string_view peer_ip, std::uint16_t peer_port,
                                   std::string_view source_path, std::string_view device_id,
                                   std::optional<std::string> transfer_id, std::optional<std::string> f2f_token,
                                   UploadWorkers* workers) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is sent as that file.
  if (::stat(std::string(source_path).c_str(), &info) != 0) {
    const int error = errno;
    // These early refusals carry no transfer id, since none has been chosen yet.
    if (error == ENOENT || error == ENOTDIR) return {std::nullopt, std::string(kFileNotFound), std::nullopt};
    return {std::nullopt, error_to_string(error), std::nullopt};
  }
  // A folder or a device has no length to cut into chunks; it is refused like a missing file.
  if (!S_ISREG(info.st_mode)) return {std::nullopt, std::string(kNotRegularFile), std::nullopt};

  TransferTables& tables = app.state().transfers;
  const UploadEnv env = upload_env_for(tables);

  TransferSpec t;
  t.tables = &tables;
  t.host = std::string(peer_ip);
  t.port = peer_port;
  t.file_name = transfer_file_name(source_path);
  // A caller-given id is kept, which lets a resumed send reuse the peer's record.
  t.transfer_id = transfer_id ? std::move(*transfer_id) : make_transfer_id();
  t.device_id = std::string(device_id);
  t.f2f_token = std::move(f2f_token);
  t.size = static_cast<std::uint64_t>(info.st_size);
  const auto fail = [&](std::string error) { return UploadOutcome{t.transfer_id, std::move(error), std::nullopt}; };

  // An id that was cancelled before the send began fails here before it is registered.
  if (is_transfer_cancelled(*t.tables, t.transfer_id)) return fail(std::string(kTransferCancelledText));
  install_cancel_notifier(tables);
  tables.outgoing_transfers.insert(t.transfer_id, OutgoingPeer{t.host, t.port});

  t.chunk_size = chunk_size_for_peer(app, t.host);
  // When chunk_count_for gives no count, 0 is used.
  t.chunk_count = chunk_count_for(t.size, t.chunk_size).value_or(0);
  log_notice("FileTransfer", "Sending " + t.file_name + " (" + std::to_string(t.size) + " bytes, " +
                                 std::to_string(t.chunk_count) + " x " + std::to_string(t.chunk_size / (1024 * 1024)) +
                                 " MiB, concurrency " + std::to_string(kUploadConcurrency) + ") to " + t.host + ":" +
                                 std::to_string(t.port));
  emit_outgoing_progress(app, t.transfer_id, t.file_name, 0, t.size, "transferring");

  Result<json> resume =
      query_resume(t.host, t.port, t.transfer_id, t.device_id, t.size, t.chunk_size, t.chunk_count, t.f2f_token);
  if (!resume) return fail(resume.error());
  // The peer already holds the whole file: success without uploading and without a stored name.
  if (answers_completed(*resume)) {
    emit_outgoing_progress(app, t.transfer_id, t.file_name, t.size, t.size, "completed");
    return {t.transfer_id, std::nullopt, std::nullopt};
  }
  const std::set<std::uint64_t> received = received_chunks(*resume, t.chunk_size, t.chunk_count);
  std::uint64_t already_held = 0;
  // Sums the actual chunk lengths, e.g. 10 MiB in 4 MiB chunks with chunk 2 held counts 2 MiB.
  for (const std::uint64_t index : received) already_held += expected_chunk_length(index, t.size, t.chunk_size, t.chunk_count);

  // An empty file starts no threads; it is finished directly with the digest of empty input.
  if (t.size == 0) {
    Result<FinishAccepted> finished = finish_and_confirm(t, empty_sha256_hex(), env);
    if (!finished) return fail(finished.error());
    emit_outgoing_progress(app, t.transfer_id, t.file_name, 0, 0, "completed");
    return {t.transfer_id, std::nullopt, finished->stored_name};
  }
  // Uses the caller's workers, or else a local set that lives until run_threads returns.
  if (workers != nullptr) return run_threads(app, t, source_path, received, already_held, env, *workers);
  UploadWorkers own;
  return run_threads(app, t, source_path, received, already_held, env, own);
}

}  // namespace velmaren
