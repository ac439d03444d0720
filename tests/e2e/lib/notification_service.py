#!/usr/bin/env python3
"""A desktop notification service (org.freedesktop.Notifications) for the end-to-end tests, on a
private session bus. Records each banner and plays the user's click. Prints one line per
happening:
  ready
  notify <JSON {"id", "app", "replaces", "icon", "title", "body", "actions", "hints"}>
and answers commands on standard input:
  invoke <id> <action>   -> invoked <id>, after emitting ActionInvoked and NotificationClosed (2)
Usage: notification_service.py <session bus address>
"""
import json
import sys

from gi.repository import Gio, GLib

from desktop_bus import say, serve_lines

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""

PATH = '/org/freedesktop/Notifications'
INTERFACE = 'org.freedesktop.Notifications'


class Service:
    def __init__(self, address):
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.last = 0
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        self.bus.register_object(PATH, info, self.on_call, None, None)
        reply = self.bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                   'RequestName', GLib.Variant('(su)', (INTERFACE, 4)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != 1:
            raise SystemExit(f'could not own {INTERFACE}')

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == 'Notify':
            app, replaces, icon, title, body, actions, hints, _ = params.unpack()
            number = replaces or self.last + 1
            self.last = max(self.last, number)
            say('notify ' + json.dumps({'id': number, 'app': app, 'replaces': replaces, 'icon': icon, 'title': title,
                                        'body': body, 'actions': actions,
                                        'hints': {k: str(v) for k, v in hints.items()}}, ensure_ascii=False))
            invocation.return_value(GLib.Variant('(u)', (number,)))
        elif method == 'GetCapabilities':
            invocation.return_value(GLib.Variant('(as)', (['actions', 'body'],)))
        elif method == 'GetServerInformation':
            invocation.return_value(GLib.Variant('(ssss)', ('test', 'test', '1', '1.2')))
        else:
            invocation.return_value(None)

    def command(self, line):
        words = line.split()
        if len(words) == 3 and words[0] == 'invoke':
            number = int(words[1])
            self.bus.emit_signal(None, PATH, INTERFACE, 'ActionInvoked', GLib.Variant('(us)', (number, words[2])))
            self.bus.emit_signal(None, PATH, INTERFACE, 'NotificationClosed', GLib.Variant('(uu)', (number, 2)))
            self.bus.flush_sync(None)
            say(f'invoked {number}')
        else:
            say(f'error {line.strip()}')


def main():
    serve_lines(Service(sys.argv[1]))


if __name__ == '__main__':
    main()
