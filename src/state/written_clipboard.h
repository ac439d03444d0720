// What the program itself put on the clipboard, so that the clipboard watcher does not report
// it back as the user's copy: one set of texts and one of file paths, each behind its own lock.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/poison_lock.h"

namespace velmaren {

class WrittenClipboardSet {
 public:
  static constexpr std::size_t kCapacity = 20;

  // Records the value before the program writes it. A set that would hold more than 20 values
  // is emptied and keeps only the new one, so the program's latest write is always known. A
  // poisoned lock records nothing.
  void remember(std::string_view value);
  // Whether the value was recorded; a poisoned lock answers no (the value counts as the user's).
  bool contains(std::string_view value);

 private:
  PoisonMutex<std::set<std::string, std::less<>>> values_;
};

using WrittenClipboardTexts = WrittenClipboardSet;
using WrittenClipboardFiles = WrittenClipboardSet;

}  // namespace velmaren
