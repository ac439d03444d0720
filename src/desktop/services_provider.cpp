#include "desktop/services_provider.h"

#include <atomic>

#include "desktop/run_events.h"

namespace velmaren {
namespace {

std::atomic<bool> registered{false};

}  // namespace

void services_open_file(std::vector<std::string> paths) {
  if (paths.empty()) return;
  auto handle = shared_app_handle().lock();
  if (handle.poisoned() || !handle->has_value()) return;
  // The handle stays locked while the paths are delivered (order: handle, then the pending list).
  deliver_external_files(**handle, std::move(paths));
}

void register_services_provider(const AppHandle&) { registered.exchange(true); }

bool services_provider_registered() { return registered.load(); }

}  // namespace velmaren
