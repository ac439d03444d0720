#!/usr/bin/env python3
"""Asks the window of a process to close, the way a window manager does (WM_DELETE_WINDOW), and
reports its map state before and after as one JSON line.

Usage: close_window.py <pid> [seconds to wait]
"""
import json
import sys
import time

from Xlib import X, display, error, protocol


def windows_of(d, pid):
    pid_atom = d.intern_atom('_NET_WM_PID')
    found = []
    for window in d.screen().root.query_tree().children:
        try:
            prop = window.get_full_property(pid_atom, X.AnyPropertyType)
        except Exception:
            continue
        if prop is not None and prop.value and prop.value[0] == pid:
            found.append(window)
    return found


def viewable(window):
    return window.get_attributes().map_state == X.IsViewable


def main():
    pid = int(sys.argv[1])
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
    d = display.Display()
    deadline = time.monotonic() + limit
    shown = []
    while time.monotonic() < deadline:
        try:
            shown = [w for w in windows_of(d, pid) if viewable(w)]
        except error.ConnectionClosedError:
            # A busy server may drop a client; the windows are still there for a new one.
            time.sleep(0.1)
            d = display.Display()
            continue
        if shown:
            break
        time.sleep(0.05)
    if len(shown) != 1:
        print(json.dumps({'error': f'{len(shown)} viewable windows of process {pid}'}))
        return 1
    window = shown[0]
    wm_protocols = d.intern_atom('WM_PROTOCOLS')
    wm_delete = d.intern_atom('WM_DELETE_WINDOW')
    supported = wm_delete in (window.get_wm_protocols() or [])
    event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()
    while time.monotonic() < deadline and viewable(window):
        time.sleep(0.05)
    print(json.dumps({'window': window.id, 'supportsDelete': supported, 'viewableAfter': viewable(window)}))
    return 0


if __name__ == '__main__':
    sys.exit(main())
