// The invoke channels: one row per channel name, naming the handler that answers it, and the
// lookup that the page command runs for every awaited call.
//
// A row whose handler is null is a channel the pages know that this build does not answer yet;
// it answers like an unknown name. Names match byte for byte: no case folding, no trimming.
//
// Threading: the table is constant; dispatch_ipc_channel runs on a blocking-pool thread and may
// block for as long as its handler does.
#pragma once

#include <span>
#include <string_view>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

// A handler takes the argument array over.
using ChannelHandler = IpcReply (*)(const IpcCaller& caller, AppState& state, json args);

struct ChannelRow {
  std::string_view name;
  ChannelHandler handler;
};

// Every invoke channel, 141 rows, each name once.
std::span<const ChannelRow> invoke_channel_table();

// The row of exactly this name, or null.
const ChannelRow* find_invoke_channel(std::string_view channel);

// Runs the channel's handler; an unknown name, or a row without handler, answers the
// unsupported-channel object.
IpcReply dispatch_ipc_channel(const IpcCaller& caller, AppState& state, std::string_view channel, json args);

}  // namespace velmaren::ipc
