// The one-way page channels (`ipc_send`): operations on the calling window, the confirmed quit,
// dragging a file out, opening addresses and the product's documents, the tray's data, the
// interface language, the main page's ready signal, and the messages that one page sends to
// the others through the native side.
//
// Names match byte for byte: the channels handled in place first, then the forwarded names and
// prefixes; any other name is ignored (reply null). A forwarded channel becomes an event of its
// own name with args[0] (or null) as payload; "pair-response-<id>" and "f2f-response-<id>" are
// also delivered to the awaited-reply registry, where the peer handler waits for them.
//
// Threading: runs on a command thread, never on the GUI thread (two channels take the database
// lock). Holds at most one lock at a time; window operations are queued by the shell.
#pragma once

#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

IpcReply dispatch_one_way_channel(const IpcCaller& caller, AppState& state, std::string_view channel,
                                  json args);

// "app-language-updated" with the language as a JSON string, to every window. Callers ignore
// the failure.
Status emit_app_language_updated(const AppHandle& app, std::string_view language);

// The address that "open-local-doc" opens for `which` ("privacy", "agreement", anything else is
// the home page) on the product site `site`; empty when the site is empty (nothing opens).
std::string local_doc_address(std::string_view site, std::string_view which);

// The product site of this build (the build setting VELMAREN_DOC_SITE; empty by default).
std::string_view product_doc_site();

// Shows the calling window, then focuses it; a failed show skips the focus. Reply null.
IpcReply show_calling_window(const IpcCaller& caller);

// Marks the main page ready and emits the file paths that waited for it (emit failure ignored).
IpcReply mark_renderer_ready(const IpcCaller& caller);

// Sets quit_confirmed, then asks the shell to end the program with code 0 (the run-event
// handling sees the flag and lets the exit through).
IpcReply confirm_quit(const IpcCaller& caller);

}  // namespace velmaren::ipc
