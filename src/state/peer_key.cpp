#include "state/peer_key.h"

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/protocol_constants.h"
#include "db/keys.h"
#include "db/settings.h"

namespace velmaren::crypto {

std::optional<SecretKey> load_peer_e2e_key(const db::Connection& connection, std::string_view peer_device_id) {
  auto record = db::get_device_keys(connection, peer_device_id);
  if (!record.ok() || !record->has_value()) return std::nullopt;
  auto session_key = base64_decode((*record)->session_key);
  wipe((*record)->session_key);
  if (!session_key.ok()) return std::nullopt;
  auto personal_key = db::get_setting(connection, protocol::kSettingPersonalKey);
  if (!personal_key.ok()) {
    wipe(*session_key);
    return std::nullopt;
  }
  const std::string_view personal = personal_key->has_value() ? std::string_view(**personal_key) : std::string_view{};
  auto final_key = derive_final_key(*session_key, personal);
  wipe(*session_key);
  if (personal_key->has_value()) wipe(**personal_key);
  if (!final_key.ok()) return std::nullopt;
  return std::move(*final_key);
}

}  // namespace velmaren::crypto
