'''org.xfce.ScreenSaver double (XFCE)

Inhibit/UnInhibit, dropping a client's inhibitions when its connection
closes. screensaver.py is the same double under the freedesktop names.

Parameters (-p JSON):
  refuse: true  makes every Inhibit fail with AccessDenied;
  hang: true    leaves every Inhibit unanswered;
  delay: S      takes each inhibition at once but answers only S seconds later.

Test method on org.freedesktop.DBus.Mock:
  ListHeld() -> a(sssuu)  (application, reason, sender, cookie, 0) per inhibition
'''

import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inhibit_registry  # noqa: E402  pylint: disable=wrong-import-position

BUS_NAME = 'org.xfce.ScreenSaver'
MAIN_OBJ = '/org/xfce/ScreenSaver'
MAIN_IFACE = 'org.xfce.ScreenSaver'
SYSTEM_BUS = False

_registry = inhibit_registry.Registry()
Inhibit, UnInhibit, ListHeld = inhibit_registry.screensaver_methods(MAIN_IFACE, _registry)


def load(mock, parameters):
    _registry.configure(mock, parameters)
