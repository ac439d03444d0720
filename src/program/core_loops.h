// The program's long-lived loops and the controls that stop them at shut-down.
#pragma once

#include <memory>

#include "desktop/clipboard_watcher.h"
#include "program/setup.h"

namespace velmaren {

class CoreLoopSet {
 public:
  CoreLoopSet();
  ~CoreLoopSet();
  CoreLoopSet(const CoreLoopSet&) = delete;
  CoreLoopSet& operator=(const CoreLoopSet&) = delete;

  // The clipboard the watcher reads; without one (no desktop) there is no watcher. Set before
  // loops().
  void set_clipboard_reader(std::shared_ptr<ClipboardReader> reader);
  // The loops for the setup; they refer to this object, which must outlive them.
  CoreLoops loops();
  // Stops accepting connections and datagrams and ends the clipboard watcher; does not wait for
  // the loops.
  void request_stop();

 private:
  struct Controls;
  std::unique_ptr<Controls> controls_;
};

}  // namespace velmaren
