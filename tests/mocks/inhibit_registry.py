'''Cookie-based inhibitions shared by the session-service doubles.

Not a template itself: gnome_session.py, power_management.py, screensaver.py
and xfce_screensaver.py keep their inhibitions in a Registry. Like the real
services, a Registry drops every inhibition of a client whose connection
closes (its unique name vanishes from the bus), so a holder that crashes
leaves nothing behind.
'''

import dbus
from gi.repository import GLib


class Registry:
    def __init__(self):
        self.held = []  # dicts: cookie, who, reason, sender, flags
        self.next_cookie = 1  # counts from 1 again after a restart, as KDE's does
        self.refuse = False
        self.hang = False
        self.delay = 0.0  # seconds between taking an Inhibit and answering it
        self.unanswered = []  # calls left hanging, kept so they are never answered

    def configure(self, mock, parameters):
        self.refuse = bool(parameters.get('refuse', False))
        self.hang = bool(parameters.get('hang', False))
        self.delay = float(parameters.get('delay', 0))
        mock.connection.add_signal_receiver(
            self._owner_changed, signal_name='NameOwnerChanged',
            dbus_interface='org.freedesktop.DBus', bus_name='org.freedesktop.DBus',
            path='/org/freedesktop/DBus')

    def _owner_changed(self, name, old_owner, new_owner):
        if name.startswith(':') and old_owner and not new_owner:
            self.held = [h for h in self.held if h['sender'] != name]

    def add(self, who, reason, sender, flags=0):
        if self.refuse:
            raise dbus.exceptions.DBusException('Inhibiting is not allowed',
                                                name='org.freedesktop.DBus.Error.AccessDenied')
        cookie = self.next_cookie
        self.next_cookie += 1
        self.held.append({'cookie': cookie, 'who': str(who), 'reason': str(reason),
                          'sender': str(sender), 'flags': int(flags)})
        return dbus.UInt32(cookie)

    def answer(self, reply, error, grant):
        '''Answers an Inhibit call with grant()'s cookie, or never when hanging.

        With a delay the inhibition is taken at once (a listing shows it) and
        the answer follows that many seconds later, as from a busy service.'''
        if self.hang:
            self.unanswered.append((reply, error))
            return
        try:
            cookie = grant()
        except dbus.exceptions.DBusException as e:
            self._later(lambda: error(e))
            return
        self._later(lambda: reply(cookie))

    def _later(self, send):
        if self.delay <= 0:
            send()
            return

        def once():
            send()
            return False
        GLib.timeout_add(int(self.delay * 1000), once)

    def remove(self, cookie):
        before = len(self.held)
        self.held = [h for h in self.held if h['cookie'] != cookie]
        if len(self.held) == before:
            raise dbus.exceptions.DBusException(f'Invalid cookie {cookie}',
                                                name='org.freedesktop.DBus.Error.InvalidArgs')

    def flags_held(self):
        flags = 0
        for h in self.held:
            flags |= h['flags']
        return flags

    def listing(self):
        '''a(sssuu): who, reason, sender, cookie, flags'''
        return dbus.Array([(h['who'], h['reason'], h['sender'], dbus.UInt32(h['cookie']),
                            dbus.UInt32(h['flags'])) for h in self.held],
                          signature='(sssuu)')


def screensaver_methods(iface, registry):
    '''Inhibit(ss)->u and UnInhibit(u) on iface, plus the mock's ListHeld,
    for the screensaver interfaces that share this shape.'''
    from dbusmock import MOCK_IFACE  # pylint: disable=import-outside-toplevel

    @dbus.service.method(iface, in_signature='ss', out_signature='u', sender_keyword='sender',
                         async_callbacks=('reply', 'error'))
    def Inhibit(_self, application, reason, sender=None, reply=None, error=None):
        registry.answer(reply, error, lambda: registry.add(application, reason, sender))

    @dbus.service.method(iface, in_signature='u', out_signature='')
    def UnInhibit(_self, cookie):
        registry.remove(cookie)

    @dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sssuu)')
    def ListHeld(_self):
        return registry.listing()

    return Inhibit, UnInhibit, ListHeld
