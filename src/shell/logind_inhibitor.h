// The idle inhibitor of the login manager (logind's Inhibit on the system bus): held while its
// descriptor stays open.
#pragma once

#include "desktop/keep_awake.h"

namespace velmaren {

class LogindInhibitor : public IdleInhibitor {
 public:
  Result<UniqueFd> inhibit() override;
};

}  // namespace velmaren
