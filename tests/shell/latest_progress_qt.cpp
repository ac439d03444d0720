// The shell's batches keep a transfer's latest progress: which earlier "transfer-progress" event
// of a batch each event makes stale, over whole sequences of events as the core emits them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/qt_shell.h"

namespace velmaren {
namespace {

// One event as the core hands it to the shell: its name and its JSON payload.
struct Emitted {
  std::string event;
  json payload;
};

// Only id and status change between calls; progress is always 1.
json progress(const std::string& id, const std::string& status) { return json{{"id", id}, {"status", status}, {"progress", 1}}; }

// The positions of the events that reach the page, in order.
std::vector<std::size_t> kept(const std::vector<Emitted>& batch) {
  // take gets each event with its position in the batch. When it returns a position, the event at
  // that earlier position is marked as not reaching the page. The result lists the positions never
  // marked, in order.
  LatestProgress latest;
  std::vector<bool> dropped(batch.size(), false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (const auto stale = latest.take(batch[i].event, batch[i].payload, i)) dropped.at(*stale) = true;
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!dropped[i]) out.push_back(i);
  }
  return out;
}

struct Case {
  const char* note;
  std::vector<Emitted> batch;
  std::vector<std::size_t> kept;
};

// Rules shown by these cases: a "transferring" event for an id makes that id's previous
// "transferring" event stale, unless an end (completed, failed or cancelled) came between them.
// Ends are never dropped and never drop anything. Other event names, and payloads without an id,
// with a numeric id or that are not objects, are never tracked. Worked trace of the interleaved
// case: position 2 makes 0 stale, 3 is an end, and 4 makes 1 stale, leaving {2, 3, 4}.
TEST(LatestProgress, KeepsEachTransfersLatestStateAndEveryEnd) {
  const std::vector<Case> cases = {
      {"a small file received within one batch: its progress and its end",
       {{"transfer-progress", progress("a", "transferring")}, {"transfer-progress", progress("a", "completed")}},
       {0, 1}},
      {"progress of one transfer: the latest",
       {{"transfer-progress", progress("a", "transferring")}, {"transfer-progress", progress("a", "transferring")},
        {"transfer-progress", progress("a", "transferring")}},
       {2}},
      {"two transfers interleaved: each one's latest progress, in order, and the end",
       {{"transfer-progress", progress("a", "transferring")}, {"transfer-progress", progress("b", "transferring")},
        {"transfer-progress", progress("a", "transferring")}, {"transfer-progress", progress("a", "failed")},
        {"transfer-progress", progress("b", "transferring")}},
       {2, 3, 4}},
      {"progress after an end starts a new run",
       {{"transfer-progress", progress("a", "transferring")}, {"transfer-progress", progress("a", "completed")},
        {"transfer-progress", progress("a", "transferring")}, {"transfer-progress", progress("a", "transferring")}},
       {0, 1, 3}},
      {"a cancel keeps the progress before it",
       {{"transfer-progress", progress("a", "transferring")}, {"transfer-progress", progress("a", "cancelled")}},
       {0, 1}},
      {"ends are never dropped, not even by a later end or progress",
       {{"transfer-progress", progress("a", "completed")}, {"transfer-progress", progress("a", "transferring")},
        {"transfer-progress", progress("a", "completed")}},
       {0, 1, 2}},
      {"after a cancel, progress starts again",
       {{"transfer-progress", progress("a", "cancelled")}, {"transfer-progress", progress("a", "transferring")},
        {"transfer-progress", progress("a", "transferring")}},
       {0, 2}},
      {"other events and payloads without an id or status are kept",
       {{"scan-progress", progress("a", "transferring")}, {"scan-progress", progress("a", "transferring")},
        {"transfer-progress", json{{"status", "transferring"}}}, {"transfer-progress", json{{"status", "transferring"}}},
        {"transfer-progress", json{{"id", 7}, {"status", "transferring"}}}, {"transfer-progress", json("text")}},
       {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(kept(c.batch), c.kept) << c.note;
}

}  // namespace
}  // namespace velmaren
