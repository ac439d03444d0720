/*
 * Keeps one process-wide set of paused transfer ids behind a PoisonMutex. The free functions
 * pause, resume and test through that single set.
 */
#include "state/paused_transfers.h"

namespace velmaren {

void PausedTransfers::add(const std::string& transfer_id) {
  auto ids = ids_.lock();
  // On a poisoned lock the change is dropped and the transfer keeps its previous state.
  if (ids.poisoned()) return;
  ids->insert(transfer_id);
}

void PausedTransfers::remove(const std::string& transfer_id) {
  auto ids = ids_.lock();
  if (ids.poisoned()) return;
  ids->erase(transfer_id);
}

bool PausedTransfers::contains(const std::string& transfer_id) {
  auto ids = ids_.lock();
  // A poisoned lock reads as not paused.
  if (ids.poisoned()) return false;
  return ids->count(transfer_id) != 0;
}

PausedTransfers& paused_transfers() {
  static PausedTransfers set;
  return set;
}

void pause_transfer(const std::string& transfer_id) { paused_transfers().add(transfer_id); }
void resume_transfer(const std::string& transfer_id) { paused_transfers().remove(transfer_id); }
bool is_transfer_paused(const std::string& transfer_id) { return paused_transfers().contains(transfer_id); }

}  // namespace velmaren
