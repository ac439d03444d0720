// Ids of the requests that wait for the user: "pair-" + wall-clock nanoseconds and "f2f-req-" +
// wall-clock milliseconds. Two requests made in the same instant still get different ids (the
// later one takes the next number), so that one answer can never reach two waiting handlers.
//
// Threading: any thread; lock-free.
#pragma once

#include <string>

#include "core/unique_ids.h"

namespace velmaren {

std::string next_pair_request_id();
std::string next_f2f_request_id();

}  // namespace velmaren
