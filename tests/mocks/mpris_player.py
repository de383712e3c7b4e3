#!/usr/bin/python3
'''An MPRIS media player double on the session bus.

  mpris_player.py NAME [--playing] [--hang] [--malformed] [--flap RATE]

Owns org.mpris.MediaPlayer2.NAME and serves /org/mpris/MediaPlayer2 with
org.mpris.MediaPlayer2.Player's PlaybackStatus ("Paused" at the start, or
"Playing" with --playing). Play(), Pause() and Stop() change it and emit
PropertiesChanged, as a player does.

--hang:      Get and GetAll are never answered (signals still go out).
--malformed: PlaybackStatus is an int32 (1 playing, 0 not) everywhere.
--flap RATE: flips between Playing and Paused RATE times a second, in bursts
             every 10 ms, until Play(), Pause() or Stop() is called.

SIGTERM ends it, which takes it off the bus.
'''

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PATH = '/org/mpris/MediaPlayer2'
PLAYER = 'org.mpris.MediaPlayer2.Player'
PROPERTIES = 'org.freedesktop.DBus.Properties'


class Player(dbus.service.Object):
    def __init__(self, bus, playing, hang, malformed):
        super().__init__(bus, PATH)
        self.status = 'Playing' if playing else 'Paused'
        self.hang = hang
        self.malformed = malformed
        self.unanswered = []  # kept so that the calls stay open
        self.flapping = False

    def value(self):
        if self.malformed:
            return dbus.Int32(1 if self.status == 'Playing' else 0)
        return dbus.String(self.status)

    def change(self, status):
        self.status = status
        self.PropertiesChanged(PLAYER, {'PlaybackStatus': self.value()}, [])

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Get(self, interface, name, reply, error):
        if self.hang:
            self.unanswered.append((reply, error))
            return
        if interface != PLAYER or name != 'PlaybackStatus':
            error(dbus.exceptions.DBusException(
                'no such property', name='org.freedesktop.DBus.Error.InvalidArgs'))
            return
        reply(self.value())

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}',
                         async_callbacks=('reply', 'error'))
    def GetAll(self, interface, reply, error):
        if self.hang:
            self.unanswered.append((reply, error))
            return
        reply({'PlaybackStatus': self.value()} if interface == PLAYER else {})

    @dbus.service.signal(PROPERTIES, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def flap(self, rate):
        self.flapping = True
        per_burst = max(1, round(rate / 100))

        def burst():
            if not self.flapping:
                return False
            for _ in range(per_burst):
                self.change('Paused' if self.status == 'Playing' else 'Playing')
            return True
        GLib.timeout_add(10, burst)

    @dbus.service.method(PLAYER)
    def Play(self):
        self.flapping = False
        self.change('Playing')

    @dbus.service.method(PLAYER)
    def Pause(self):
        self.flapping = False
        self.change('Paused')

    @dbus.service.method(PLAYER)
    def Stop(self):
        self.flapping = False
        self.change('Stopped')


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith('-'):
        sys.exit(__doc__)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    player = Player(bus, '--playing' in args, '--hang' in args, '--malformed' in args)
    if '--flap' in args:
        player.flap(float(args[args.index('--flap') + 1]))
    loop = GLib.MainLoop()
    # The object is served before the name is taken, so that whoever sees
    # the name can ask at once.
    name = dbus.service.BusName('org.mpris.MediaPlayer2.' + args[0], bus)
    loop.run()
    del name, player


if __name__ == '__main__':
    main()
