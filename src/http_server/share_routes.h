// The share-by-link routes for browsers: the share page (GET /s?code= and GET /s/<code>), the
// preview (/s/info), the claim (/s/submit), the approval poll (/s/approval-check) and the
// download by token (/s/dl/<token>).
//
// Replies: success {"data":…,"success":true}. Refusals of the preview, claim and poll are the
// short form {"code","message","success":false}; the missing-requestId refusal and every
// download refusal are the full error body with "service". The status of a refusal follows
// from its code.
//
// Locks: each route takes the database lock for its lookups and writes and releases it before
// anything goes to the socket; the approval list's lock is never taken while the database lock
// is held. Handlers run on the connection's thread and never throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/helpers.h"
#include "core/result.h"
#include "db/connection.h"
#include "http_server/http_request.h"
#include "http_server/route.h"

namespace velmaren {

// The texts the browser sees.
inline constexpr std::string_view kShareCodeUnknownText = "提取码不存在或文件已被分享者撤回";
inline constexpr std::string_view kShareDisabledText = "该分享链接已被禁用";
inline constexpr std::string_view kShareFileRecordMissingText = "文件不存在";
inline constexpr std::string_view kApprovalUnknownText = "请求已失效，请重新提交";
inline constexpr std::string_view kApprovalTimedOutText = "审核超时，请重新提交";
inline constexpr std::string_view kApprovalRejectedText = "下载请求已被拒绝";
inline constexpr std::string_view kTooManyCodesText = "请求过于频繁，请稍后再试";
inline constexpr std::string_view kOneTimeShareClaimedText = "该一次性分享已被提取";

// How long a download token is good for, from its creation.
inline constexpr std::uint64_t kDownloadTokenLifetimeMs = 300'000;

// Resolves what a browser typed (the caller holds the database lock): trimmed of white space
// and lower-cased; empty finds nothing; a share whose id equals the code wins; otherwise, for a
// code at least as long as a new share's code, the one share whose lower-cased id ends with
// it, none when no share or several do. Gives the `SharedFileRecord`, nothing, or the database
// error.
Result<std::optional<json>> find_share_by_code(const db::Connection& connection, std::string_view code);

// A `DownloadToken` record for a share, valid from `now_ms` for five minutes, unused.
json new_download_token_record(const std::string& token_id, const std::string& share_id, std::uint64_t now_ms);

// The owner address of the share page: the Host header up to its first ":" (all of it without
// one, empty when it starts with ":"), or this device's LAN address without a Host header.
std::string share_owner_address(const HttpRequest& request);

// The routes, as the router calls them. Each takes the current time from the clock.
Result<std::string> handle_share_query_page(const RouteContext& ctx, const HttpRequest& request);  // GET /s
Status serve_share_page(const RouteContext& ctx, const HttpRequest& request);                      // GET /s/<code>
Result<json> handle_share_info(const RouteContext& ctx, const HttpRequest& request);               // GET /s/info
Result<json> handle_share_submit(const RouteContext& ctx, const HttpRequest& request);             // GET /s/submit
Result<json> handle_share_approval_check(const RouteContext& ctx, const HttpRequest& request);     // GET /s/approval-check
Status handle_share_download(const RouteContext& ctx, const HttpRequest& request);                 // GET /s/dl/<token>

// Lookups by code (the page, /s/info, /s/submit) count the unknown codes of each client
// address; an address that tried kMaxUnknownCodes unknown codes within a minute gets
// RATE_LIMITED (429) from them until that minute has passed. A one-time share whose download
// is handed out (a token still good and unused, or its file being sent) refuses further claims
// with SHARE_EXPIRED; a download of it that broke off makes its token good again.

// The same routes with the time given, for tests of deadlines, expiry and windows.
Result<json> share_info_at(const AppHandle& app, const HttpRequest& request, std::uint64_t now_ms);
Result<json> share_submit_at(const AppHandle& app, const HttpRequest& request, std::uint64_t now_ms);
Result<json> share_approval_check_at(AppState& state, const HttpRequest& request, std::uint64_t now_ms);
Status share_download_at(const AppHandle& app, PeerConnection& connection, std::string_view token,
                         std::uint64_t now_ms);

}  // namespace velmaren
