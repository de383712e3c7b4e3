#!/usr/bin/python3
'''A tray host as far as start-up is concerned: when the watcher announces an
item, it asks for the item's properties at once (GetAll), as a panel does
before it draws the icon. Runs until ended; the bench reads the timings off
its bus monitor.'''
import dbus
import dbus.mainloop.glib
from gi.repository import GLib

ITEM = 'org.kde.StatusNotifierItem'


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def registered(entry):
        service, _, path = str(entry).partition('/')
        item = bus.get_object(service, '/' + path if path else '/StatusNotifierItem',
                              introspect=False)
        item.GetAll(ITEM, dbus_interface='org.freedesktop.DBus.Properties',
                    reply_handler=lambda *_: None, error_handler=lambda *_: None)

    bus.add_signal_receiver(registered, signal_name='StatusNotifierItemRegistered',
                            dbus_interface='org.kde.StatusNotifierWatcher')
    bus.request_name('org.kavunaruro.bench.TrayHost')
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
