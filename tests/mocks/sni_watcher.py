'''StatusNotifierWatcher double: the tray host's registry of status items

Accepts RegisterStatusNotifierItem as the KDE watcher does: a bus name (the
item then lives at /StatusNotifierItem) or an object path on the caller's own
connection. A name without an owner is refused. An item is listed once, and
dropped (StatusNotifierItemUnregistered) when its name loses its owner.

Parameters: {"refuse": true} refuses every registration, as a watcher that
is shutting down or out of room does.

Test method on org.freedesktop.DBus.Mock:
  Registrations() -> u   how many RegisterStatusNotifierItem calls succeeded
  Refusals() -> u        how many it refused (with "refuse")
'''

import sys

import dbus
import dbus.service
from dbusmock import MOCK_IFACE

sys.dont_write_bytecode = True  # keep the source tree clean

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False

_items = []
_watches = {}
_registrations = [0]
_state = {'refuse': False, 'refusals': 0}


def load(mock, parameters):
    _state['refuse'] = bool(parameters.get('refuse', False))
    mock.AddProperties(MAIN_IFACE, {
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': dbus.Boolean(True),
        'ProtocolVersion': dbus.Int32(0),
    })


def _publish(mock):
    mock.props[MAIN_IFACE]['RegisteredStatusNotifierItems'] = dbus.Array(list(_items), signature='s')


def _forget(mock, entry, owner):
    if owner or entry not in _items:
        return
    _items.remove(entry)
    watch = _watches.pop(entry, None)
    if watch is not None:
        watch.cancel()
    _publish(mock)
    mock.EmitSignal(MAIN_IFACE, 'StatusNotifierItemUnregistered', 's', [entry])


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
def RegisterStatusNotifierItem(self, service, sender=None):
    if service.startswith('/'):
        name, path = sender, service
    else:
        name, path = service, '/StatusNotifierItem'
    if _state['refuse']:
        _state['refusals'] += 1
        raise dbus.exceptions.DBusException('no room\tfor more items',
                                            name='org.kde.StatusNotifierWatcher.Error.Refused')
    if not self.connection.name_has_owner(name):
        raise dbus.exceptions.DBusException('no such service ' + name,
                                            name='org.freedesktop.DBus.Error.ServiceUnknown')
    entry = name + path if service.startswith('/') else name
    _registrations[0] += 1
    if entry in _items:
        return
    _items.append(entry)
    _watches[entry] = self.connection.watch_name_owner(
        name, lambda owner: _forget(self, entry, owner))
    _publish(self)
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierItemRegistered', 's', [entry])


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def RegisterStatusNotifierHost(_self, _service):
    pass


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Registrations(_self):
    return dbus.UInt32(_registrations[0])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Refusals(_self):
    return dbus.UInt32(_state['refusals'])
