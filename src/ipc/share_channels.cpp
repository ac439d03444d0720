/*
 * Serves the share drawer's channels over the shares tables. Reads go through db::list_shares, and
 * every change is a list of SQL steps handed to change_shares, which runs them under one hold of
 * the `db` lock and emits the list event only when all of them succeeded. Creation goes to
 * create_share_link, and approval answers go to resolve_share_approval.
 */
#include "ipc/share_channels.h"

#include <vector>

#include "db/database.h"
#include "db/shares.h"
#include "host/lan_address.h"
#include "http_server/share_approvals.h"
#include "ipc/channel_args.h"
#include "ipc/share_link.h"
#include "protocol/wire.h"

namespace velmaren::ipc {

namespace {

// One SQL step: values bind in order to ?1, ?2 and so on in sql.
struct ShareStatement {
  std::string_view sql;
  std::vector<db::SqlValue> values;
};

// Runs the statements in order under the `db` lock; the first failure rejects and ends the
// run. After all succeeded the list changed: the pages are told before the lock is released.
IpcReply change_shares(const IpcCaller& caller, AppState& state, const std::vector<ShareStatement>& statements) {
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  for (const ShareStatement& step : statements) {
    auto statement = db::prepare(**db, step.sql);
    if (!statement.ok()) return Err(statement.error());
    auto ran = db::execute_sql_statement(std::move(statement).value(), step.values);
    if (!ran.ok()) return Err(ran.error());
  }
  (void)caller.app.emit(kShareListUpdatedEvent, nullptr);
  return json{{"success", true}};
}

// Milliseconds as a signed 64-bit value, the form updated_at is bound in.
std::int64_t now_value() { return static_cast<std::int64_t>(now_millis()); }

}  // namespace

IpcReply get_share_links(const IpcCaller&, AppState& state, json) {
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  // Lists under the same lock, passing along the current LAN address and the peer port.
  auto shares = db::list_shares(**db, get_local_ip(), kPeerPort);
  if (!shares.ok()) return Err(shares.error());
  return json{{"success", true}, {"shares", std::move(shares).value()}};
}

IpcReply create_share_link_channel(const IpcCaller& caller, AppState& state, json args) {
  return create_share_link(caller.app, state, std::move(args));
}

IpcReply remove_share_link(const IpcCaller& caller, AppState& state, json args) {
  const std::string code = text_arg(args, 0);
  // Both deletes bind the same code as ?1, so the share and its tokens go together under one lock.
  return change_shares(caller, state,
                       {{"DELETE FROM shared_files WHERE id = ?1", {code}},
                        {"DELETE FROM download_tokens WHERE share_id = ?1", {code}}});
}

// The SQL "1 - active" turns 0 into 1 and 1 into 0, so the row needs no read before the write.
IpcReply toggle_share_active(const IpcCaller& caller, AppState& state, json args) {
  const std::string code = text_arg(args, 0);
  return change_shares(
      caller, state,
      {{"UPDATE shared_files SET active = 1 - active, updated_at = ?1 WHERE id = ?2", {now_value(), code}}});
}

IpcReply update_share_property(const IpcCaller& caller, AppState& state, json args) {
  const json props = ipc_arg(args, 0);
  // A missing shareId becomes an empty id, which the WHERE clauses match to no row.
  const std::string code = text_member(props, "shareId").value_or("");
  std::vector<ShareStatement> statements;
  // Queues one UPDATE per key that is present and boolean. A props that is not an object, or that
  // has neither key, leaves the list empty, and change_shares then runs nothing but still emits
  // and answers success.
  auto add_flag = [&](std::string_view key, std::string_view sql) {
    if (!props.is_object()) return;
    auto found = props.find(key);
    if (found == props.end() || !found->is_boolean()) return;
    statements.push_back({sql, {std::int64_t{found->get<bool>() ? 1 : 0}, now_value(), code}});
  };
  add_flag("oneTime", "UPDATE shared_files SET one_time = ?1, updated_at = ?2 WHERE id = ?3");
  add_flag("requireApproval", "UPDATE shared_files SET require_approval = ?1, updated_at = ?2 WHERE id = ?3");
  return change_shares(caller, state, statements);
}

IpcReply resolve_share_approval_channel(const IpcCaller&, AppState& state, json args) {
  const json answer = ipc_arg(args, 0);
  const std::string request_id = text_member(answer, "requestId").value_or("");
  // A missing approved counts as false, a refusal.
  const bool approved = bool_member(answer, "approved", false);
  if (Status resolved = resolve_share_approval(state, request_id, approved); !resolved.ok()) {
    return Err(resolved.error());
  }
  return json{{"success", true}};
}

}  // namespace velmaren::ipc
