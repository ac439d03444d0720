// This computer as the network sees it: the DeviceInfo envelope of GET /api/v1/info, the
// discovery answers and the pairing and face-to-face requests.
//
// Threading: any thread; read_device_name holds the read side of device_name while copying.
#pragma once

#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/helpers.h"

namespace velmaren {

// The application's version, major.minor.patch, from the build.
std::string_view app_version();

// {"data":{f2fActive,id,ip,ips,lastSeen,model,name,platform,port,status,type,version},
//  "service":"velmaren","success":true}, built fresh on every call.
json build_device_info(const AppHandle& app);

// A copy of the display name; the host name when the name's lock is poisoned.
std::string read_device_name(AppState& state);

}  // namespace velmaren
