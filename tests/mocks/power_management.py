'''org.freedesktop.PowerManagement.Inhibit double (KDE, XFCE)

Inhibit/UnInhibit/HasInhibit, emitting HasInhibitChanged, and dropping a
client's inhibitions when its connection closes; GetInhibitors as XFCE's.

Parameters (-p JSON):
  refuse: true  makes every Inhibit fail with AccessDenied;
  hang: true    leaves every Inhibit and GetInhibitors unanswered;
  delay: S      takes each inhibition at once but answers only S seconds later.

Test method on org.freedesktop.DBus.Mock:
  ListHeld() -> a(sssuu)  (application, reason, sender, cookie, 0) per inhibition
'''

import os
import sys

import dbus
import dbus.service
from dbusmock import MOCK_IFACE

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inhibit_registry  # noqa: E402  pylint: disable=wrong-import-position

BUS_NAME = 'org.freedesktop.PowerManagement'
MAIN_OBJ = '/org/freedesktop/PowerManagement/Inhibit'
MAIN_IFACE = 'org.freedesktop.PowerManagement.Inhibit'
SYSTEM_BUS = False

_registry = inhibit_registry.Registry()


def load(mock, parameters):
    _registry.configure(mock, parameters)


def _announce(mock, before):
    now = bool(_registry.held)
    if now != before:
        mock.EmitSignal(MAIN_IFACE, 'HasInhibitChanged', 'b', [dbus.Boolean(now)])


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='u', sender_keyword='sender',
                     async_callbacks=('reply', 'error'))
def Inhibit(self, application, reason, sender=None, reply=None, error=None):
    def grant():
        before = bool(_registry.held)
        cookie = _registry.add(application, reason, sender)
        _announce(self, before)
        return cookie
    _registry.answer(reply, error, grant)


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def UnInhibit(self, cookie):
    before = bool(_registry.held)
    _registry.remove(cookie)
    _announce(self, before)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='b')
def HasInhibit(_self):
    return dbus.Boolean(bool(_registry.held))


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='as',
                     async_callbacks=('reply', 'error'))
def GetInhibitors(_self, reply=None, error=None):
    if _registry.hang:
        _registry.unanswered.append((reply, error))
        return
    reply(dbus.Array([h['who'] for h in _registry.held], signature='s'))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sssuu)')
def ListHeld(_self):
    return _registry.listing()
