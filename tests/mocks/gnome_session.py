'''GNOME session manager double: Inhibit/Uninhibit/IsInhibited

Validates its arguments as gnome-session does (an app id, a reason and
non-zero flags are required) and drops a client's inhibitions when its
connection closes.

Parameters (-p JSON):
  refuse: true  makes every Inhibit fail with AccessDenied;
  hang: true    leaves every Inhibit unanswered;
  delay: S      takes each inhibition at once but answers only S seconds later;
  refuse_flags: N  fails with AccessDenied every Inhibit that asks for any of
                the flags in N (8: a session manager that will not inhibit
                idle, so the display is kept through the ScreenSaver interface).

Test method on org.freedesktop.DBus.Mock:
  ListHeld() -> a(sssuu)  (app id, reason, sender, cookie, flags) per inhibition
'''

import os
import sys

import dbus
import dbus.service
from dbusmock import MOCK_IFACE

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inhibit_registry  # noqa: E402  pylint: disable=wrong-import-position

BUS_NAME = 'org.gnome.SessionManager'
MAIN_OBJ = '/org/gnome/SessionManager'
MAIN_IFACE = 'org.gnome.SessionManager'
SYSTEM_BUS = False

_registry = inhibit_registry.Registry()
_refused_flags = [0]


def load(mock, parameters):
    _registry.configure(mock, parameters)
    _refused_flags[0] = int(parameters.get('refuse_flags', 0))


def _invalid(message):
    return dbus.exceptions.DBusException(message, name='org.gnome.SessionManager.Error.General')


@dbus.service.method(MAIN_IFACE, in_signature='susu', out_signature='u', sender_keyword='sender',
                     async_callbacks=('reply', 'error'))
def Inhibit(_self, app_id, toplevel_xid, reason, flags, sender=None, reply=None, error=None):
    # pylint: disable=unused-argument
    def grant():
        if not app_id:
            raise _invalid('No app_id specified')
        if not reason:
            raise _invalid('No reason specified')
        if flags == 0:
            raise _invalid('Invalid inhibit flags')
        if flags & _refused_flags[0]:
            raise dbus.exceptions.DBusException('Inhibiting is not allowed',
                                                name='org.freedesktop.DBus.Error.AccessDenied')
        return _registry.add(app_id, reason, sender, flags)
    _registry.answer(reply, error, grant)


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def Uninhibit(_self, cookie):
    _registry.remove(cookie)


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='b')
def IsInhibited(_self, flags):
    return dbus.Boolean(_registry.flags_held() & flags != 0)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sssuu)')
def ListHeld(_self):
    return _registry.listing()
