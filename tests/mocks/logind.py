'''logind double with working inhibitor locks

On top of dbusmock's stock logind template (properties, sessions, seats,
users), the Manager's Inhibit hands out the write end of a real pipe and
keeps the read end: the lock is listed until every copy of that descriptor
is closed, by hand or because the holder died, as logind does. Inhibit
records the caller's real pid and uid (asked of the bus daemon), so
ListInhibitors shows what a process really holds.

Parameters (-p JSON):
  refuse: true  makes every Inhibit fail with AccessDenied.

Test methods on org.freedesktop.DBus.Mock:
  EmitPrepareForSleep(b)                  sets PreparingForSleep and emits
                                          Manager.PrepareForSleep(b)
  WaitUntilReleased(s what, s mode, u ms) -> b
                                          true as soon as no lock of that
                                          kind and mode is held, false when
                                          ms pass first
  ForgetLocks(u pid)                      drops every lock of that process
                                          without a word, as a logind that
                                          lost its state would
  OpenSession(s id, u uid, s user, b remote, s state) -> o
                                          adds a session with those Remote
                                          and State and emits SessionNew, as
                                          pam_systemd's login does
  CloseSession(s id)                      removes it and emits SessionRemoved
'''

import os

import dbus
import dbus.service
from gi.repository import GLib
from dbusmock import MOCK_IFACE, mockobject
# The stock template's methods are picked up from this module's namespace.
from dbusmock.templates.logind import (  # noqa: F401  pylint: disable=unused-import
    load as stock_load, ListUsers, ListSessions, AddSeat, AddUser, AddSession)

BUS_NAME = 'org.freedesktop.login1'
MAIN_OBJ = '/org/freedesktop/login1'
MAIN_IFACE = 'org.freedesktop.login1.Manager'
SYSTEM_BUS = True

WHATS = {'shutdown', 'sleep', 'idle', 'handle-power-key', 'handle-suspend-key',
         'handle-hibernate-key', 'handle-lid-switch', 'handle-reboot-key'}
MODES = {'block', 'delay', 'block-weak'}

# Each held lock: dict(what, who, why, mode, uid, pid, fd, watch).
_locks = []
_waiters = []
_settings = {'refuse': False}


def load(mock, parameters):
    stock_load(mock, parameters)
    _settings['refuse'] = bool(parameters.get('refuse', False))


def _bus_daemon(connection):
    return dbus.Interface(connection.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus'),
                          'org.freedesktop.DBus')


def _matches(lock, what, mode):
    return what in lock['what'].split(':') and lock['mode'] == mode


def _settle_waiters():
    for waiter in list(_waiters):
        if not any(_matches(lock, waiter['what'], waiter['mode']) for lock in _locks):
            GLib.source_remove(waiter['timer'])
            _waiters.remove(waiter)
            waiter['reply'](True)


def _drop(lock):
    if lock in _locks:
        _locks.remove(lock)
    os.close(lock['fd'])
    _settle_waiters()
    return False


@dbus.service.method(MAIN_IFACE, in_signature='ssss', out_signature='h', sender_keyword='sender')
def Inhibit(self, what, who, why, mode, sender=None):
    if _settings['refuse']:
        raise dbus.exceptions.DBusException('Access denied',
                                            name='org.freedesktop.DBus.Error.AccessDenied')
    whats = str(what).split(':')
    if not what or any(w not in WHATS for w in whats) or mode not in MODES:
        raise dbus.exceptions.DBusException('Invalid what or mode',
                                            name='org.freedesktop.DBus.Error.InvalidArgs')
    if mode == 'delay' and any(w not in ('sleep', 'shutdown') for w in whats):
        raise dbus.exceptions.DBusException('Delay inhibitors only supported for shutdown and sleep',
                                            name='org.freedesktop.DBus.Error.InvalidArgs')
    daemon = _bus_daemon(self.connection)
    pid = int(daemon.GetConnectionUnixProcessID(sender))
    uid = int(daemon.GetConnectionUnixUser(sender))

    read_end, write_end = os.pipe2(os.O_CLOEXEC)
    lock = {'what': str(what), 'who': str(who), 'why': str(why), 'mode': str(mode),
            'uid': uid, 'pid': pid, 'fd': read_end}
    _locks.append(lock)
    lock['watch'] = GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, read_end,
                                          GLib.IO_HUP | GLib.IO_ERR,
                                          lambda fd, cond: _drop(lock))
    # UnixFd holds its own duplicate, sent with the reply and closed after it;
    # ours goes now so that the holder's copy is the only one left.
    handed_out = dbus.types.UnixFd(write_end)
    os.close(write_end)
    return handed_out


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='a(ssssuu)')
def ListInhibitors(_self):
    return dbus.Array([(lock['what'], lock['who'], lock['why'], lock['mode'],
                        dbus.UInt32(lock['uid']), dbus.UInt32(lock['pid'])) for lock in _locks],
                      signature='(ssssuu)')


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def EmitPrepareForSleep(self, start):
    self.Set(MAIN_IFACE, 'PreparingForSleep', dbus.Boolean(start))
    self.EmitSignal(MAIN_IFACE, 'PrepareForSleep', 'b', [dbus.Boolean(start)])


@dbus.service.method(MOCK_IFACE, in_signature='ssu', out_signature='b',
                     async_callbacks=('reply', 'error'))
def WaitUntilReleased(_self, what, mode, timeout_ms, reply=None, error=None):
    # pylint: disable=unused-argument
    if not any(_matches(lock, what, mode) for lock in _locks):
        reply(True)
        return
    waiter = {'what': str(what), 'mode': str(mode), 'reply': reply}

    def expire():
        if waiter in _waiters:
            _waiters.remove(waiter)
            reply(False)
        return False

    waiter['timer'] = GLib.timeout_add(int(timeout_ms), expire)
    _waiters.append(waiter)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def ForgetLocks(_self, pid):
    for lock in [lock for lock in _locks if lock['pid'] == pid]:
        GLib.source_remove(lock['watch'])
        _drop(lock)


SESSION_IFACE = 'org.freedesktop.login1.Session'


@dbus.service.method(MOCK_IFACE, in_signature='susbs', out_signature='o')
def OpenSession(self, session_id, uid, user, remote, state):
    path = self.AddSession(session_id, 'seat0', dbus.UInt32(uid), user, False)
    session = mockobject.objects[path]
    session.Set(SESSION_IFACE, 'Remote', dbus.Boolean(remote))
    session.Set(SESSION_IFACE, 'State', dbus.String(state))
    self.EmitSignal(MAIN_IFACE, 'SessionNew', 'so', [session_id, path])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def CloseSession(self, session_id):
    path = dbus.ObjectPath('/org/freedesktop/login1/session/' + session_id)
    self.RemoveObject(path)
    self.EmitSignal(MAIN_IFACE, 'SessionRemoved', 'so', [session_id, path])
