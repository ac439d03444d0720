#!/usr/bin/env python3
"""A keyring for the tests: the Secret Service (org.freedesktop.secrets) on a private bus, enough
of it for libsecret's store and lookup over a "plain" session, with its items kept in a JSON file
so that a keyring started again holds what the last one stored. Prints one line per happening:
  ready
  store <attributes as JSON>     an item was made or replaced
  lookup <attributes as JSON>    items were searched for
Usage: secret_service.py <bus address> <items file>
"""
import json
import os
import sys

from gi.repository import Gio, GLib

ROOT = '/org/freedesktop/secrets'
COLLECTION = ROOT + '/collection/login'

XML = """
<node>
 <interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
   <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/>
   <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
  <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
   <arg type="a{o(oayays)}" direction="out"/></method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <property name="Collections" type="ao" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Collection">
  <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
   <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/></method>
  <property name="Items" type="ao" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Item">
  <method name="GetSecret"><arg type="o" direction="in"/><arg type="(oayays)" direction="out"/></method>
  <property name="Attributes" type="a{ss}" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Session">
  <method name="Close"/>
 </interface>
</node>"""


def say(line):
    print(line, flush=True)


class Keyring:
    def __init__(self, address, items_file):
        self.items_file = items_file
        self.items = json.load(open(items_file)) if os.path.exists(items_file) else []
        self.sessions = 0
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.info = Gio.DBusNodeInfo.new_for_xml(XML)
        self.registered = set()
        self.register(ROOT, 'org.freedesktop.Secret.Service')
        self.register(COLLECTION, 'org.freedesktop.Secret.Collection')
        # libsecret reaches the default collection through its alias path.
        self.register(ROOT + '/aliases/default', 'org.freedesktop.Secret.Collection')
        for index in range(len(self.items)):
            self.register(self.item_path(index), 'org.freedesktop.Secret.Item')
        reply = self.bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                   'RequestName', GLib.Variant('(su)', ('org.freedesktop.secrets', 4)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != 1:
            raise SystemExit('could not own org.freedesktop.secrets')

    def register(self, path, interface):
        if (path, interface) in self.registered:
            return
        self.registered.add((path, interface))
        self.bus.register_object(path, self.info.lookup_interface(interface), self.on_call, self.on_property, None)

    @staticmethod
    def item_path(index):
        return f'{COLLECTION}/{index + 1}'

    def matching(self, wanted):
        return [self.item_path(i) for i, item in enumerate(self.items)
                if all(item['attributes'].get(k) == v for k, v in wanted.items())]

    def secret(self, path, session):
        item = self.items[int(path.rsplit('/', 1)[1]) - 1]
        return (session, b'', item['secret'].encode('latin-1'), item['content_type'])

    def on_property(self, connection, sender, path, interface, name):
        if interface == 'org.freedesktop.Secret.Service':
            return GLib.Variant('ao', [COLLECTION])
        if interface == 'org.freedesktop.Secret.Collection':
            values = {'Items': GLib.Variant('ao', [self.item_path(i) for i in range(len(self.items))]),
                      'Label': GLib.Variant('s', 'Login'), 'Locked': GLib.Variant('b', False)}
            return values.get(name, GLib.Variant('t', 0))
        item = self.items[int(path.rsplit('/', 1)[1]) - 1]
        values = {'Attributes': GLib.Variant('a{ss}', item['attributes']), 'Label': GLib.Variant('s', item['label']),
                  'Locked': GLib.Variant('b', False)}
        return values.get(name, GLib.Variant('t', 0))

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == 'OpenSession':
            if args[0] != 'plain':
                invocation.return_dbus_error('org.freedesktop.DBus.Error.NotSupported', 'plain sessions only')
                return
            self.sessions += 1
            session = f'{ROOT}/session/{self.sessions}'
            self.register(session, 'org.freedesktop.Secret.Session')
            invocation.return_value(GLib.Variant('(vo)', (GLib.Variant('s', ''), session)))
        elif method == 'SearchItems':
            say('lookup ' + json.dumps(args[0], sort_keys=True))
            found = self.matching(args[0])
            if interface == 'org.freedesktop.Secret.Service':
                invocation.return_value(GLib.Variant('(aoao)', (found, [])))
            else:
                invocation.return_value(GLib.Variant('(ao)', (found,)))
        elif method == 'Unlock':
            invocation.return_value(GLib.Variant('(aoo)', (args[0], '/')))
        elif method == 'GetSecrets':
            secrets = {path: self.secret(path, args[1]) for path in args[0]}
            invocation.return_value(GLib.Variant('(a{o(oayays)})', (secrets,)))
        elif method == 'GetSecret':
            invocation.return_value(GLib.Variant('((oayays))', (self.secret(path, args[0]),)))
        elif method == 'ReadAlias':
            invocation.return_value(GLib.Variant('(o)', (COLLECTION if args[0] == 'default' else '/',)))
        elif method == 'CreateItem':
            properties, (_, _, value, content_type), replace = args
            attributes = dict(properties.get('org.freedesktop.Secret.Item.Attributes', {}))
            item = {'attributes': attributes, 'label': properties.get('org.freedesktop.Secret.Item.Label', ''),
                    'secret': bytes(value).decode('latin-1'), 'content_type': content_type}
            existing = self.matching(attributes) if replace else []
            if existing:
                index = int(existing[0].rsplit('/', 1)[1]) - 1
                self.items[index] = item
            else:
                self.items.append(item)
                index = len(self.items) - 1
                self.register(self.item_path(index), 'org.freedesktop.Secret.Item')
            with open(self.items_file, 'w') as out:
                json.dump(self.items, out)
            say('store ' + json.dumps(attributes, sort_keys=True))
            invocation.return_value(GLib.Variant('(oo)', (self.item_path(index), '/')))
        else:
            invocation.return_value(None)


def main():
    Keyring(sys.argv[1], sys.argv[2])
    loop = GLib.MainLoop()
    say('ready')
    loop.run()


if __name__ == '__main__':
    main()
