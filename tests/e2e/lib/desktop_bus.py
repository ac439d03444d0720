#!/usr/bin/env python3
"""The desktop's D-Bus services for the end-to-end tests, on private buses.

Each of these services is one feature, named in the third argument (default "tray,logind"):
  tray       on the session bus a StatusNotifierWatcher with a registered host, so that a
             program's tray icon appears;
  logind     on the system bus a login manager whose Inhibit hands out one end of a pipe and
             reports when the holder closes it;
  session    on the session bus GNOME's session manager, whose Inhibit answers a cookie;
  launcher   a listener of the launcher entry signal (com.canonical.Unity.LauncherEntry Update).
Prints one line per happening:
  ready
  item <bus name> <object path>         a tray icon registered
  inhibit <what>|<who>|<why>|<mode>     Inhibit was called
  released <n>                          the n-th inhibitor's descriptor was closed
  session-inhibit <app>|<xid>|<why>|<flags> -> <cookie>   the session manager's Inhibit
  session-uninhibit <cookie>            its Uninhibit
  launcher <uri> <count> <count-visible>  an Update signal
and answers commands on standard input:
  layout                  -> layout <JSON [[id, label, enabled, shortcut], ...]> of the tray menu
  click <label>           -> clicked <id>, after sending "clicked" to that menu item
  activate                -> activated, after a left click on the icon
Usage: desktop_bus.py <session bus address> <system bus address> [feature,...]
"""
import json
import os
import sys
import time

from gi.repository import Gio, GLib

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

SESSION_XML = """
<node><interface name="org.gnome.SessionManager">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="Uninhibit"><arg type="u" direction="in"/></method>
</interface></node>"""

LOGIND_XML = """
<node><interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="h" direction="out"/>
  </method>
</interface></node>"""


def say(line):
    print(line, flush=True)


class Desktop:
    def __init__(self, session_address, system_address, features=('tray', 'logind')):
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.session = Gio.DBusConnection.new_for_address_sync(session_address, flags, None, None)
        self.system = Gio.DBusConnection.new_for_address_sync(system_address, flags, None, None)
        self.items = []
        self.inhibitors = 0
        self.cookies = 0
        if 'tray' in features:
            watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.session.register_object('/StatusNotifierWatcher', watcher, self.on_watcher_call,
                                         self.on_watcher_property, None)
            self.own(self.session, 'org.kde.StatusNotifierWatcher')
        if 'logind' in features:
            logind = Gio.DBusNodeInfo.new_for_xml(LOGIND_XML).interfaces[0]
            self.system.register_object('/org/freedesktop/login1', logind, self.on_logind_call, None, None)
            self.own(self.system, 'org.freedesktop.login1')
        if 'session' in features:
            manager = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
            self.session.register_object('/org/gnome/SessionManager', manager, self.on_session_call, None, None)
            self.own(self.session, 'org.gnome.SessionManager')
        if 'launcher' in features:
            self.session.signal_subscribe(None, 'com.canonical.Unity.LauncherEntry', 'Update', None, None,
                                          Gio.DBusSignalFlags.NONE, self.on_launcher_update)

    def on_session_call(self, connection, sender, path, interface, method, params, invocation):
        if method == 'Inhibit':
            self.cookies += 1
            app, xid, why, flags = params.unpack()
            say(f'session-inhibit {app}|{xid}|{why}|{flags} -> {self.cookies}')
            invocation.return_value(GLib.Variant('(u)', (self.cookies,)))
        else:
            say(f'session-uninhibit {params.unpack()[0]}')
            invocation.return_value(None)

    @staticmethod
    def on_launcher_update(connection, sender, path, interface, signal, params):
        uri, properties = params.unpack()
        visible = 'true' if properties.get('count-visible') else 'false'
        say(f'launcher {uri} {properties.get("count")} {visible}')

    @staticmethod
    def own(connection, name):
        reply = connection.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                     'RequestName', GLib.Variant('(su)', (name, 4)), None,
                                     Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != 1:
            raise SystemExit(f'could not own {name}')

    def on_watcher_property(self, connection, sender, path, interface, name):
        if name == 'IsStatusNotifierHostRegistered':
            return GLib.Variant('b', True)
        if name == 'ProtocolVersion':
            return GLib.Variant('i', 0)
        return GLib.Variant('as', [service for service, _ in self.items])

    def on_watcher_call(self, connection, sender, path, interface, method, params, invocation):
        if method == 'RegisterStatusNotifierItem':
            service = params.unpack()[0]
            item_path = '/StatusNotifierItem'
            if service.startswith('/'):
                service, item_path = sender, service
            self.items.append((service, item_path))
            say(f'item {service} {item_path}')
        invocation.return_value(None)

    def on_logind_call(self, connection, sender, path, interface, method, params, invocation):
        what, who, why, mode = params.unpack()
        say(f'inhibit {what}|{who}|{why}|{mode}')
        read_end, write_end = os.pipe()
        fds = Gio.UnixFDList.new()
        fds.append(write_end)
        os.close(write_end)
        invocation.return_value_with_unix_fd_list(GLib.Variant('(h)', (0,)), fds)
        del fds
        self.inhibitors += 1
        number = self.inhibitors

        def closed(fd, condition):
            try:
                if os.read(fd, 1):
                    return True
            except OSError:
                pass
            os.close(fd)
            say(f'released {number}')
            return False

        GLib.io_add_watch(read_end, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, closed)

    # The tray icon's menu, through the item's "Menu" property and com.canonical.dbusmenu.
    def menu(self):
        service, item_path = self.items[-1]
        reply = self.session.call_sync(service, item_path, 'org.freedesktop.DBus.Properties', 'Get',
                                       GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', 'Menu')), None,
                                       Gio.DBusCallFlags.NONE, 5000, None)
        return service, reply.unpack()[0]

    def layout(self):
        service, menu_path = self.menu()
        reply = self.session.call_sync(service, menu_path, 'com.canonical.dbusmenu', 'GetLayout',
                                       GLib.Variant('(iias)', (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        _, (_, _, children) = reply.unpack()
        entries = []
        for child in children:
            item_id, props, _ = child
            if props.get('type') == 'separator':
                entries.append([item_id, '-', True, []])
                continue
            if not props.get('visible', True):
                continue
            entries.append([item_id, props.get('label', ''), props.get('enabled', True), props.get('shortcut', [])])
        return service, menu_path, entries

    def command(self, line):
        words = line.strip().split(' ', 1)
        try:
            if words[0] == 'layout':
                say('layout ' + json.dumps(self.layout()[2], ensure_ascii=False))
            elif words[0] == 'click':
                service, menu_path, entries = self.layout()
                item_id = next(e[0] for e in entries if e[1] == words[1])
                self.session.call_sync(service, menu_path, 'com.canonical.dbusmenu', 'Event',
                                       GLib.Variant('(isvu)', (item_id, 'clicked', GLib.Variant('s', ''),
                                                               int(time.time()))),
                                       None, Gio.DBusCallFlags.NONE, 5000, None)
                say(f'clicked {item_id}')
            elif words[0] == 'activate':
                service, item_path = self.items[-1]
                self.session.call_sync(service, item_path, 'org.kde.StatusNotifierItem', 'Activate',
                                       GLib.Variant('(ii)', (10, 10)), None, Gio.DBusCallFlags.NONE, 5000, None)
                say('activated')
        except Exception as error:  # the test reads the failure as a line
            say(f'error {words[0]}: {error}')


def serve_lines(handler):
    """Runs the main loop: each line of standard input goes to handler.command, the end of input
    ends the loop. Prints "ready" once the loop is about to run."""
    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        handler.command(line)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IO_IN | GLib.IO_HUP, on_input)
    say('ready')
    loop.run()


def main():
    features = sys.argv[3].split(',') if len(sys.argv) > 3 else ('tray', 'logind')
    serve_lines(Desktop(sys.argv[1], sys.argv[2], features))


if __name__ == '__main__':
    main()
