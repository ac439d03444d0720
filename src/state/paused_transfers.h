// The process-wide set of paused outgoing transfers. The page channels add and remove ids; the
// upload driver holds back its next chunks while its id is in the set.
//
// Threading: any thread. The set's lock is held for one insert, removal or membership test and
// never together with another lock.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "core/poison_lock.h"

namespace velmaren {

class PausedTransfers {
 public:
  // Each ignores a poisoned lock: nothing is changed, and a test answers "not paused".
  void add(const std::string& transfer_id);
  void remove(const std::string& transfer_id);
  bool contains(const std::string& transfer_id);

 private:
  PoisonMutex<std::set<std::string, std::less<>>> ids_;
};
PausedTransfers& paused_transfers();

void pause_transfer(const std::string& transfer_id);
void resume_transfer(const std::string& transfer_id);
bool is_transfer_paused(const std::string& transfer_id);

}  // namespace velmaren
