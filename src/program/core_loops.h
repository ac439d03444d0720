// The program's long-lived loops and the controls that stop them at shut-down.
#pragma once

#include <memory>

#include "program/setup.h"

namespace velmaren {

class CoreLoopSet {
 public:
  CoreLoopSet();
  ~CoreLoopSet();
  CoreLoopSet(const CoreLoopSet&) = delete;
  CoreLoopSet& operator=(const CoreLoopSet&) = delete;

  // The loops for the setup; they refer to this object, which must outlive them.
  CoreLoops loops();
  // Stops accepting connections and datagrams; does not wait for the loops.
  void request_stop();

 private:
  struct Controls;
  std::unique_ptr<Controls> controls_;
};

}  // namespace velmaren
