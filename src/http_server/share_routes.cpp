#include "http_server/share_routes.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "core/json_fields.h"
#include "host/lan_address.h"
#include "core/text.h"
#include "db/database.h"
#include "db/files.h"
#include "db/shares.h"
#include "http_server/file_download.h"
#include "protocol/peer_errors.h"
#include "http_server/request_helpers.h"
#include "http_server/responses.h"
#include "state/share_guards.h"
#include "http_server/share_page.h"
#include "protocol/wire.h"
#include "state/share_requests.h"

namespace velmaren {

namespace {

constexpr std::string_view kEventDownloadRequest = "share-download-request";
constexpr std::string_view kEventShareListUpdated = "share-list-updated";

// ---- reply forms ----

json success_reply(json data) {
  json reply = json::object();
  reply["data"] = std::move(data);
  reply["success"] = true;
  return reply;
}

// The short refusal of the preview, claim and poll: code, message, success.
json short_refusal(PeerErrorCode code, std::string_view message) {
  json reply = json::object();
  reply["code"] = std::string(peer_error_text(code));
  reply["message"] = std::string(message);
  reply["success"] = false;
  return reply;
}

// ---- database steps ----

// Runs one statement of this route's own with its values.
Status run_statement(const db::Connection& connection, std::string_view sql, const std::vector<db::SqlValue>& values) {
  auto statement = db::prepare(connection, sql);
  if (!statement) return Err(statement.error());
  auto changed = db::execute_sql_statement(std::move(*statement), values);
  if (!changed) return Err(changed.error());
  return Status::success();
}

// Every share, newest first.
Result<std::vector<json>> all_shares_newest_first(const db::Connection& connection) {
  auto statement = db::prepare(connection, "SELECT * FROM shared_files ORDER BY created_at DESC");
  if (!statement) return Err(statement.error());
  std::vector<json> shares;
  for (;;) {
    const int step = sqlite3_step(statement->get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return Err(sqlite3_errmsg(connection.get()));
    auto share = db::read_share_row(statement->get());
    if (!share) return Err(share.error());
    shares.push_back(std::move(*share));
  }
  return shares;
}

// ---- record fields ----

bool is_true(const json& record, std::string_view key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// oneTime counts as true unless it is the boolean false.
bool is_one_time(const json& share) {
  auto it = share.find("oneTime");
  return !(it != share.end() && it->is_boolean() && !it->get<bool>());
}

std::uint64_t non_negative_integer(const json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  return 0;
}

std::int64_t integer_member(const json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

std::string trimmed_param(const ParamMap& map, std::string_view key) {
  auto value = query_param(map, key);
  if (!value) return {};
  return std::string(trim_unicode_white_space(*value));
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// ---- the share page ----

struct PageInputs {
  std::optional<std::string> error;
  std::string code;
  std::uint16_t status = 200;
};

// A code looked up for a browser: refused while its address has used up its unknown codes,
// else the share or nothing; an unknown code counts against the address. An empty code is no
// guess and does not count.
struct CodeLookup {
  bool refused = false;
  std::optional<json> share;
};

Result<CodeLookup> look_up_code(ShareGuards& guards, const db::Connection& connection, std::string_view code,
                                const std::string& address, std::uint64_t now_ms) {
  CodeLookup lookup;
  if (guards.guesses.refused(address, now_ms)) {
    lookup.refused = true;
    return lookup;
  }
  auto found = find_share_by_code(connection, code);
  if (!found) return Err(found.error());
  if (!found->has_value() && !trim_unicode_white_space(code).empty()) guards.guesses.count_unknown(address, now_ms);
  lookup.share = std::move(*found);
  return lookup;
}

// Looks the code up and chooses the page's error, code and status. `shown_code` is what the
// page shows when the code leads nowhere.
Result<PageInputs> choose_page_inputs(const AppHandle& app, const HttpRequest& request, std::string_view code,
                                      std::string_view shown_code) {
  const auto guards = share_guards(app);
  json share;
  {
    auto db = app.state().db.lock_checked();
    if (!db) return Err(db.error());
    auto found = look_up_code(*guards, **db, code, request.remote_ip, now_millis());
    if (!found) return Err(found.error());
    if (found->refused) return PageInputs{std::string(kTooManyCodesText), std::string(shown_code), 429};
    if (!found->share) return PageInputs{std::string(kShareCodeUnknownText), std::string(shown_code)};
    share = std::move(*found->share);
  }
  if (!is_true(share, "active")) return PageInputs{std::string(kShareDisabledText), std::string(shown_code)};
  return PageInputs{std::nullopt, text_member_or(share, "id")};
}

// Whether a one-time share has handed out its download: a token of it is still good and
// unused, or a download of it is being sent. The caller holds the database lock.
Result<bool> one_time_share_claimed(const ShareGuards& guards, const db::Connection& connection,
                                    const std::string& share_id, std::uint64_t now_ms) {
  if (guards.downloads.running(share_id)) return true;
  auto statement = db::prepare(
      connection, "SELECT 1 FROM download_tokens WHERE share_id = ?1 AND used = 0 AND expires_at >= ?2 LIMIT 1");
  if (!statement) return Err(statement.error());
  sqlite3_stmt* raw = statement->get();
  if (sqlite3_bind_text(raw, 1, share_id.data(), static_cast<int>(share_id.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_int64(raw, 2, static_cast<sqlite3_int64>(now_ms)) != SQLITE_OK) {
    return Err(sqlite3_errmsg(connection.get()));
  }
  const int step = sqlite3_step(raw);
  if (step != SQLITE_ROW && step != SQLITE_DONE) return Err(sqlite3_errmsg(connection.get()));
  return step == SQLITE_ROW;
}

// ---- the download ----

// A download that passed its checks, with what it needs once the lock is released.
struct DownloadGrant {
  std::string share_id;
  std::string token;
  std::string path;
  std::string name;
  bool one_time = true;
};

// Either a refusal to answer, or a download to serve.
struct DownloadDecision {
  std::optional<json> refusal;
  DownloadGrant grant;
};

DownloadDecision refuse(PeerErrorCode code, std::string_view message) {
  DownloadDecision decision;
  decision.refusal = error_body(code, message);
  return decision;
}

// Every check, the use of the token and the count of the download in one database-lock hold,
// so that two downloads with the same token serve exactly one.
Result<DownloadDecision> decide_download(const AppHandle& app, ShareGuards& guards, std::string_view token,
                                         std::uint64_t now_ms) {
  AppState& state = app.state();
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  const db::Connection& connection = **db;

  auto token_record = db::get_download_token(connection, token);
  if (!token_record) return Err(token_record.error());
  if (token_record->is_null()) return refuse(PeerErrorCode::kShareNotFound, "Download token not found or expired");
  const json& record = *token_record;
  if (is_true(record, "used")) return refuse(PeerErrorCode::kShareExpired, "Download token already used");
  if (integer_member(record, "expiresAt") < static_cast<std::int64_t>(now_ms)) {
    return refuse(PeerErrorCode::kShareExpired, "Download token has expired");
  }

  const std::string share_id = text_member_or(record, "shareId");
  auto share = db::get_shared_file(connection, share_id);
  if (!share) return Err(share.error());
  if (share->is_null()) return refuse(PeerErrorCode::kShareNotFound, "Share link not found");
  if (!is_true(*share, "active")) return refuse(PeerErrorCode::kShareInactive, "This share link has been disabled");

  auto file = db::get_file(connection, text_member_or(*share, "fileId"));
  if (!file) return Err(file.error());
  if (file->is_null()) return refuse(PeerErrorCode::kShareNotFound, "File no longer exists");

  DownloadDecision decision;
  decision.grant.share_id = share_id;
  decision.grant.token = std::string(token);
  decision.grant.path = text_member_or(*file, "path");
  decision.grant.name = text_member_or(*file, "name", "file");
  decision.grant.one_time = is_one_time(*share);

  struct stat info {};
  if (::stat(decision.grant.path.c_str(), &info) != 0) {
    (void)db::delete_shared_file(connection, share_id);
    return refuse(PeerErrorCode::kShareNotFound, "File no longer exists on disk");
  }

  // A one-time share is sent to one browser at a time: a second token of it (two approved
  // requests) waits until the first download ended, and finds the share switched off when that
  // download was whole.
  if (decision.grant.one_time && !guards.downloads.begin(share_id)) {
    return refuse(PeerErrorCode::kShareExpired, "This one-time share is being downloaded");
  }
  Status marked = db::mark_download_token_used(connection, token);
  const std::int64_t count = integer_member(*share, "downloadCount") + 1;
  Status counted = marked ? run_statement(connection,
                                          "UPDATE shared_files SET download_count = ?1, updated_at = ?2 WHERE id = ?3",
                                          {count, static_cast<std::int64_t>(now_ms), share_id})
                          : marked;
  if (!counted) {
    if (decision.grant.one_time) guards.downloads.end(share_id);
    return Err(counted.error());
  }
  (void)app.emit(kEventShareListUpdated, json());
  return decision;
}

// After a complete download of a one-time share: switch it off and drop its other tokens.
void consume_one_time_share(const AppHandle& app, ShareGuards& guards, const std::string& share_id) {
  auto db = app.state().db.lock_checked();
  if (!db) {
    guards.downloads.end(share_id);
    return;
  }
  const auto now = static_cast<std::int64_t>(now_millis());
  (void)run_statement(**db, "UPDATE shared_files SET active = 0, updated_at = ?1 WHERE id = ?2",
                                  {now, share_id});
  (void)run_statement(**db, "DELETE FROM download_tokens WHERE share_id = ?1", {share_id});
  guards.downloads.end(share_id);
  (void)app.emit(kEventShareListUpdated, json());
}

// After a download of a one-time share that broke off: its token is good again until it
// expires, so the browser retries with the same link while no other claim can take the share.
void release_one_time_share(const AppHandle& app, ShareGuards& guards, const DownloadGrant& grant) {
  auto db = app.state().db.lock_checked();
  if (db) {
    (void)run_statement(**db, "UPDATE download_tokens SET used = 0, updated_at = ?1 WHERE id = ?2",
                        {static_cast<std::int64_t>(now_millis()), grant.token});
  }
  guards.downloads.end(grant.share_id);
}

}  // namespace

// ---- lookups and records ----

Result<std::optional<json>> find_share_by_code(const db::Connection& connection, std::string_view code) {
  const std::string wanted = to_lower_unicode(trim_unicode_white_space(code));
  if (wanted.empty()) return std::optional<json>();
  auto direct = db::get_shared_file(connection, wanted);
  if (!direct) return Err(direct.error());
  if (!direct->is_null()) return std::optional<json>(std::move(*direct));

  // A shorter code than a share link gets would find a share in a few tries by its ending.
  if (wanted.size() < kShareCodeLength) return std::optional<json>();
  auto all = all_shares_newest_first(connection);
  if (!all) return Err(all.error());
  std::optional<json> match;
  for (json& share : *all) {
    if (!ends_with(to_lower_unicode(text_member_or(share, "id")), wanted)) continue;
    if (match) return std::optional<json>();  // ambiguous: more than one share ends with it
    match = std::move(share);
  }
  return match;
}

json new_download_token_record(const std::string& token_id, const std::string& share_id, std::uint64_t now_ms) {
  json token = json::object();
  token["id"] = token_id;
  token["shareId"] = share_id;
  token["expiresAt"] = now_ms + kDownloadTokenLifetimeMs;
  token["used"] = false;
  token["createdAt"] = now_ms;
  token["updatedAt"] = now_ms;
  return token;
}

std::string share_owner_address(const HttpRequest& request) {
  auto host = query_param(request.headers, "host");
  if (!host) return get_local_ip();
  return host->substr(0, host->find(':'));
}

// ---- the share page ----

Result<std::string> handle_share_query_page(const RouteContext& ctx, const HttpRequest& request) {
  const std::string owner_name = own_device_name(ctx.app);
  const std::string owner_address = share_owner_address(request);
  const std::string code = trimmed_param(request.query, "code");
  if (code.empty()) return write_html_response(render_share_page(std::nullopt, "", owner_name, owner_address));
  auto inputs = choose_page_inputs(ctx.app, request, code, code);
  if (!inputs) return Err(inputs.error());
  return write_html_response(render_share_page(inputs->error, inputs->code, owner_name, owner_address),
                             inputs->status);
}

Status serve_share_page(const RouteContext& ctx, const HttpRequest& request) {
  const std::string_view code = std::string_view(request.path).substr(std::string_view("/s/").size());
  const std::string owner_name = own_device_name(ctx.app);
  const std::string owner_address = share_owner_address(request);
  auto inputs = choose_page_inputs(ctx.app, request, code, code);
  if (!inputs) {
    if (ctx.connection != nullptr) ctx.connection->close();
    return Err(inputs.error());
  }
  // The database lock is already released: a slow browser holds up nobody.
  const std::string response =
      write_html_response(render_share_page(inputs->error, inputs->code, owner_name, owner_address), inputs->status);
  if (ctx.connection == nullptr) return Err("no connection to write the share page to");
  Status sent = ctx.connection->send_all(response);
  ctx.connection->close();
  return sent;
}

// ---- preview, claim, poll ----

Result<json> share_info_at(const AppHandle& app, const HttpRequest& request, std::uint64_t now_ms) {
  const std::string code = trimmed_param(request.query, "code");
  const auto guards = share_guards(app);
  auto db = app.state().db.lock_checked();
  if (!db) return Err(db.error());
  auto share = look_up_code(*guards, **db, code, request.remote_ip, now_ms);
  if (!share) return Err(share.error());
  if (share->refused) return short_refusal(PeerErrorCode::kRateLimited, kTooManyCodesText);
  if (!share->share) return short_refusal(PeerErrorCode::kShareNotFound, kShareCodeUnknownText);
  const json& record = *share->share;
  if (!is_true(record, "active")) return short_refusal(PeerErrorCode::kShareInactive, kShareDisabledText);
  auto file = db::get_file(**db, text_member_or(record, "fileId"));
  if (!file) return Err(file.error());
  if (file->is_null()) return short_refusal(PeerErrorCode::kShareNotFound, kShareFileRecordMissingText);

  json data = json::object();
  data["fileName"] = text_member_or(*file, "name");
  data["fileSize"] = non_negative_integer(*file, "size");
  data["requireApproval"] = is_true(record, "requireApproval");
  return success_reply(std::move(data));
}

Result<json> handle_share_info(const RouteContext& ctx, const HttpRequest& request) {
  return share_info_at(ctx.app, request, now_millis());
}

Result<json> share_submit_at(const AppHandle& app, const HttpRequest& request, std::uint64_t now_ms) {
  AppState& state = app.state();
  const std::string code = trimmed_param(request.query, "code");
  const auto guards = share_guards(app);
  std::string share_id;
  std::string file_name;
  std::uint64_t file_size = 0;
  {
    auto db = state.db.lock_checked();
    if (!db) return Err(db.error());
    auto share = look_up_code(*guards, **db, code, request.remote_ip, now_ms);
    if (!share) return Err(share.error());
    if (share->refused) return short_refusal(PeerErrorCode::kRateLimited, kTooManyCodesText);
    // The active switch is the download's to check.
    if (!share->share) return short_refusal(PeerErrorCode::kShareNotFound, kShareCodeUnknownText);
    const json& record = *share->share;
    share_id = text_member_or(record, "id");
    // One-time means one download: while the share's download is handed out, a second claim
    // (from another browser, or the same one twice at once) gets nothing.
    if (is_one_time(record)) {
      auto claimed = one_time_share_claimed(*guards, **db, share_id, now_ms);
      if (!claimed) return Err(claimed.error());
      if (*claimed) return short_refusal(PeerErrorCode::kShareExpired, kOneTimeShareClaimedText);
    }
    auto file = db::get_file(**db, text_member_or(record, "fileId"));
    if (!file) return Err(file.error());
    if (!file->is_null()) {
      file_name = text_member_or(*file, "name");
      file_size = non_negative_integer(*file, "size");
    }

    if (!is_true(record, "requireApproval")) {
      const std::string token = new_download_token_id();
      Status saved = db::save_download_token(**db, new_download_token_record(token, share_id, now_ms));
      if (!saved) return Err(saved.error());
      json data = json::object();
      data["status"] = "download";
      data["downloadToken"] = token;
      data["fileName"] = file_name;
      data["fileSize"] = file_size;
      return success_reply(std::move(data));
    }
  }

  // Needs approval. The database lock is released before the list's lock is taken.
  ShareDownloadRequest pending;
  pending.request_id = new_share_request_id();
  pending.share_id = share_id;
  pending.file_name = file_name;
  pending.requester_ip = request.remote_ip;
  pending.user_agent = query_param(request.headers, "user-agent").value_or("");
  pending.status = "pending";
  pending.file_size = file_size;
  pending.deadline = static_cast<std::int64_t>(now_ms) + kShareApprovalLifetimeMs;

  json event = json::object();
  event["fileName"] = pending.file_name;
  event["requestId"] = pending.request_id;
  event["requesterIp"] = pending.requester_ip;
  event["shareId"] = pending.share_id;
  event["userAgent"] = pending.user_agent;
  const std::string request_id = pending.request_id;
  {
    auto list = state.share_requests.lock_checked();
    if (!list) return Err(list.error());
    (*list)->append(std::move(pending), static_cast<std::int64_t>(now_ms));
  }
  Shell& shell = app.shell();
  if (shell.has_window("main")) raise_window(shell, "main");
  (void)app.emit(kEventDownloadRequest, event);

  json data = json::object();
  data["status"] = "waiting-approval";
  data["requestId"] = request_id;
  data["fileName"] = file_name;
  data["fileSize"] = file_size;
  return success_reply(std::move(data));
}

Result<json> handle_share_submit(const RouteContext& ctx, const HttpRequest& request) {
  return share_submit_at(ctx.app, request, now_millis());
}

Result<json> share_approval_check_at(AppState& state, const HttpRequest& request, std::uint64_t now_ms) {
  const std::string request_id = trimmed_param(request.query, "requestId");
  if (request_id.empty()) return error_body(PeerErrorCode::kProtoBadRequest, "Missing requestId");
  const auto now = static_cast<std::int64_t>(now_ms);
  auto list = state.share_requests.lock_checked();
  if (!list) return Err(list.error());
  const ShareDownloadRequest* found = (*list)->find(request_id, now);
  if (found == nullptr) {
    // Dropped after its deadline: still a time-out, not an unknown request.
    if ((*list)->was_dropped(request_id)) return short_refusal(PeerErrorCode::kShareApprovalTimeout, kApprovalTimedOutText);
    return short_refusal(PeerErrorCode::kShareApprovalTimeout, kApprovalUnknownText);
  }
  if (now > found->deadline) return short_refusal(PeerErrorCode::kShareApprovalTimeout, kApprovalTimedOutText);
  json data = json::object();
  if (found->status == "approved") {
    data["status"] = "approved";
    data["downloadToken"] = found->download_token.value_or("");
    data["fileName"] = found->file_name;
    data["fileSize"] = found->file_size;
    return success_reply(std::move(data));
  }
  if (found->status == "rejected") return short_refusal(PeerErrorCode::kShareApprovalRejected, kApprovalRejectedText);
  data["status"] = "pending";
  return success_reply(std::move(data));
}

Result<json> handle_share_approval_check(const RouteContext& ctx, const HttpRequest& request) {
  return share_approval_check_at(ctx.state(), request, now_millis());
}

// ---- download ----

Status share_download_at(const AppHandle& app, PeerConnection& connection, std::string_view token,
                         std::uint64_t now_ms) {
  const auto guards = share_guards(app);
  auto decision = decide_download(app, *guards, token, now_ms);
  if (!decision) {
    connection.close();
    return Err(decision.error());
  }
  if (decision->refusal) {
    // A refusal is an answer; a browser gone before it arrives changes nothing.
    (void)connection.send_all(write_json_response(404, std::move(*decision->refusal)));
    connection.close();
    return Status::success();
  }
  const DownloadGrant& grant = decision->grant;
  Status sent = write_file_download(connection, grant.path, grant.name);
  if (!sent) {
    if (grant.one_time) release_one_time_share(app, *guards, grant);
    return sent;
  }
  if (grant.one_time) consume_one_time_share(app, *guards, grant.share_id);
  return Status::success();
}

Status handle_share_download(const RouteContext& ctx, const HttpRequest& request) {
  if (ctx.connection == nullptr) return Err("no connection to send the file to");
  // The token is the rest of the path, exactly as sent.
  const std::string_view token = std::string_view(request.path).substr(std::string_view("/s/dl/").size());
  return share_download_at(ctx.app, *ctx.connection, token, now_millis());
}

}  // namespace velmaren
