/*
 * Keeps a small bounded set of values the program wrote to the clipboard and answers whether a
 * given value is among them.
 */
#include "state/written_clipboard.h"

namespace velmaren {

void WrittenClipboardSet::remember(std::string_view value) {
  auto values = values_.lock();
  if (values.poisoned()) return;
  values->emplace(value);
  if (values->size() > kCapacity) {
    values->clear();
    values->emplace(value);
  }
}

bool WrittenClipboardSet::contains(std::string_view value) {
  auto values = values_.lock();
  if (values.poisoned()) return false;
  return values->find(value) != values->end();
}

}  // namespace velmaren
