'''systemd user manager double: Subscribe and UnitNew on the session bus

Only what a launch watcher uses: Manager.Subscribe (recorded, so a test can
wait for it) and the UnitNew signal, sent when the test asks.

Test method on org.freedesktop.DBus.Mock:
  EmitUnitNew(s unit)   emits Manager.UnitNew(unit, its object path)
'''

import dbus
import dbus.service
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [('Subscribe', '', '', ''), ('Unsubscribe', '', '', '')])
    mock.AddProperties(MAIN_IFACE, {'Version': 'v252'})


def _unit_path(unit):
    escaped = ''.join(c if c.isalnum() else '_%02x' % ord(c) for c in unit)
    return MAIN_OBJ + '/unit/' + escaped


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def EmitUnitNew(self, unit):
    self.EmitSignal(MAIN_IFACE, 'UnitNew', 'so', [unit, dbus.ObjectPath(_unit_path(unit))])
