'''xdg-desktop-portal double: org.freedesktop.portal.GlobalShortcuts

CreateSession and BindShortcuts answer as the portal does: the method returns
the request's object path (built from the caller's unique name and its
handle_token) and the result follows as org.freedesktop.portal.Request.Response
on that path. A session is an org.freedesktop.portal.Session object with
Close(); like the real portal, it is closed when its creator leaves the bus.

Parameters (-p JSON):
  refuse: true  answers every BindShortcuts with response 1 (the user cancelled);
  hang: true    never sends the Response of BindShortcuts;
  session_shortcuts: true
                binds as xdg-desktop-portal 1.16 with Plasma 5.27's backend
                does: only the shortcuts that CreateSession's options carried
                ("shortcuts", a(sa{sv})), at once, listed in its answer;
                BindShortcuts then answers with those and ignores its own
                list. Without it, the shortcuts come from BindShortcuts and
                the option is ignored, as later portals do; what was bound
                stays bound for the application (the caller's later sessions
                too, as GNOME keeps them by application), and ListShortcuts
                lists it.

Test methods on org.freedesktop.DBus.Mock:
  Sessions() -> a(sbas)  (session path, closed, ids of its bound shortcuts),
                         in the order they were created
  Binds() -> u           how many BindShortcuts calls came (each one asks
                         the user, or opens the settings on Plasma 5.27)
  Triggers() -> as       the preferred_trigger of every shortcut bound so far
  Press(s id)            Activated on every open session that bound `id`
  Release(s id)          Deactivated likewise
'''

import sys
import time

import dbus
import dbus.lowlevel
import dbus.service
from dbusmock import MOCK_IFACE

sys.dont_write_bytecode = True  # keep the source tree clean

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'

_state = {'refuse': False, 'hang': False, 'session_shortcuts': False, 'sessions': [],
          'triggers': [], 'kept': [], 'binds': 0, 'mock': None}


class _Session(dbus.service.Object):
    # dbusmock's method lookup expects these; empty, it falls back to the
    # methods declared below.
    methods = {}
    interface = SESSION_IFACE

    def __init__(self, connection, path, owner):
        super().__init__(connection, path)
        self.path = path
        self.owner = owner
        self.closed = False
        self.bound = []
        self.offered = []  # (id, options) from CreateSession's options

    @dbus.service.method(SESSION_IFACE, in_signature='', out_signature='')
    def Close(self):
        self.end()

    def end(self):
        if not self.closed:
            self.closed = True
            self.remove_from_connection()


def load(mock, parameters):
    _state['refuse'] = bool(parameters.get('refuse', False))
    _state['hang'] = bool(parameters.get('hang', False))
    _state['session_shortcuts'] = bool(parameters.get('session_shortcuts', False))
    _state['mock'] = mock
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})
    mock.connection.add_signal_receiver(
        _owner_changed, signal_name='NameOwnerChanged', dbus_interface='org.freedesktop.DBus',
        bus_name='org.freedesktop.DBus', path='/org/freedesktop/DBus')


def _owner_changed(name, old_owner, new_owner):
    if name.startswith(':') and old_owner and not new_owner:
        for session in _state['sessions']:
            if session.owner == name:
                session.end()


def _element(sender):
    return sender[1:].replace('.', '_')


def _respond(connection, path, destination, response, results):
    signal = dbus.lowlevel.SignalMessage(path, REQUEST_IFACE, 'Response')
    signal.append(dbus.UInt32(response), dbus.Dictionary(results, signature='sv'),
                  signature='ua{sv}')
    signal.set_destination(destination)
    connection.send_message(signal)


def _listed(shortcuts):
    return dbus.Array([(dbus.String(i), dbus.Dictionary(
        {'description': info.get('description', ''),
         'trigger_description': dbus.String('Ctrl+Alt+Meta+W')}, signature='sv'))
                       for i, info in shortcuts], signature='(sa{sv})')


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    token = str(options.get('handle_token', 't%d' % len(_state['sessions'])))
    session_token = str(options.get('session_handle_token', 's%d' % len(_state['sessions'])))
    request = '%s/request/%s/%s' % (MAIN_OBJ, _element(sender), token)
    path = '%s/session/%s/%s' % (MAIN_OBJ, _element(sender), session_token)
    if _open_session(path):
        raise dbus.exceptions.DBusException('Session exists',
                                            name='org.freedesktop.portal.Error.Failed')
    session = _Session(self.connection, path, sender)
    _state['sessions'].append(session)
    results = {'session_handle': dbus.String(path)}
    if _state['session_shortcuts']:
        session.offered = [(str(i), info) for i, info in options.get('shortcuts', [])]
        session.bound = [i for i, _info in session.offered]
        _state['triggers'] += [str(info.get('preferred_trigger', '')) for _i, info in session.offered]
        results['shortcuts'] = _listed(session.offered)
    _respond(self.connection, request, sender, 0, results)
    return dbus.ObjectPath(request)


def _open_session(path):
    for session in _state['sessions']:
        if session.path == path and not session.closed:
            return session
    return None


def _caller_session(session_handle, sender):
    session = _open_session(str(session_handle))
    if session is None or session.owner != sender:
        raise dbus.exceptions.DBusException('Invalid session',
                                            name='org.freedesktop.portal.Error.InvalidArgument')
    return session


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def ListShortcuts(self, session_handle, options, sender=None):
    token = str(options.get('handle_token', 'list'))
    request = '%s/request/%s/%s' % (MAIN_OBJ, _element(sender), token)
    session = _caller_session(session_handle, sender)
    if _state['session_shortcuts']:
        listed = session.offered
    else:
        listed = [(i, info) for i, info in _state['kept']]
        session.bound = [i for i, _info in listed]
    _respond(self.connection, request, sender, 0, {'shortcuts': _listed(listed)})
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o',
                     sender_keyword='sender')
def BindShortcuts(self, session_handle, shortcuts, _parent_window, options, sender=None):
    token = str(options.get('handle_token', 'bind'))
    request = '%s/request/%s/%s' % (MAIN_OBJ, _element(sender), token)
    session = _caller_session(session_handle, sender)
    _state['binds'] += 1
    if _state['session_shortcuts']:
        shortcuts = session.offered
    else:
        _state['triggers'] += [str(info.get('preferred_trigger', '')) for _i, info in shortcuts]
    if _state['hang']:
        return dbus.ObjectPath(request)
    if _state['refuse']:
        _respond(self.connection, request, sender, 1, {})
        return dbus.ObjectPath(request)
    session.bound = [str(i) for i, _info in shortcuts]
    if not _state['session_shortcuts']:
        kept = [i for i, _info in _state['kept']]
        _state['kept'] += [(str(i), info) for i, info in shortcuts if str(i) not in kept]
    _respond(self.connection, request, sender, 0, {'shortcuts': _listed(shortcuts)})
    return dbus.ObjectPath(request)


def _emit(member, shortcut_id):
    mock = _state['mock']
    for session in _state['sessions']:
        if not session.closed and shortcut_id in session.bound:
            mock.EmitSignal(MAIN_IFACE, member, 'osta{sv}',
                            [dbus.ObjectPath(session.path), shortcut_id,
                             dbus.UInt64(int(time.monotonic() * 1000)),
                             dbus.Dictionary({}, signature='sv')])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Press(_self, shortcut_id):
    _emit('Activated', shortcut_id)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Release(_self, shortcut_id):
    _emit('Deactivated', shortcut_id)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sbas)')
def Sessions(_self):
    return dbus.Array([(s.path, dbus.Boolean(s.closed), dbus.Array(s.bound, signature='s'))
                       for s in _state['sessions']], signature='(sbas)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Binds(_self):
    return dbus.UInt32(_state['binds'])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Triggers(_self):
    return dbus.Array(_state['triggers'], signature='s')
