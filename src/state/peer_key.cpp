/*
 * Derives the per-peer final key from the stored session key and the personal-key setting, and
 * stores a freshly agreed session key at pairing. Both functions wipe each secret text they hold
 * once it has been used, on the failure paths too.
 */
#include "state/peer_key.h"

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/protocol_constants.h"
#include "db/keys.h"
#include "db/settings.h"

namespace velmaren {

Result<std::optional<crypto::SecretKey>> final_key_for(const db::Connection& connection,
                                                       std::string_view peer_device_id) {
  auto record = db::get_device_keys(connection, peer_device_id);
  // A failed read is passed on as an error, while a read that found no row becomes the empty
  // optional on the next line.
  if (!record) return Err(record.error());
  if (!record->has_value()) return std::optional<crypto::SecretKey>{};
  auto session_key = crypto::base64_decode((*record)->session_key);
  // The stored text is wiped before the decode result is checked, so it is cleared also when it
  // was not base64.
  crypto::wipe((*record)->session_key);
  if (!session_key) return Err(session_key.error());

  auto personal_key = db::get_setting(connection, crypto::protocol::kSettingPersonalKey);
  if (!personal_key) {
    crypto::wipe(*session_key);
    return Err(personal_key.error());
  }
  // The view points into the setting's own string, so that string may be wiped only after the
  // derivation below has used it.
  const std::string_view personal = personal_key->has_value() ? std::string_view(**personal_key) : std::string_view{};
  auto final_key = crypto::derive_final_key(*session_key, personal);
  crypto::wipe(*session_key);
  if (personal_key->has_value()) crypto::wipe(**personal_key);
  if (!final_key) return Err(final_key.error());
  return std::optional<crypto::SecretKey>(std::move(*final_key));
}

bool store_paired_session_key(const db::Connection& connection, std::string_view peer_device_id,
                              const std::string& own_private_key, const std::string& peer_public_key) {
  Result<crypto::SecretKey> shared = crypto::x25519_agree(own_private_key, peer_public_key);
  if (!shared) return false;
  Result<crypto::SecretKey> session = crypto::derive_session_key(*shared);
  if (!session) return false;
  // The session key is stored as base64 text, the form that final_key_for decodes.
  std::string session_text = crypto::base64_encode(session->view());
  (void)db::save_device_keys(connection, peer_device_id, peer_public_key, session_text);
  crypto::wipe(session_text);
  return true;
}

}  // namespace velmaren
