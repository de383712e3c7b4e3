#!/usr/bin/python3
'''Idle cost and start-up time of the tray application (run through idle.sh).

Expects the private buses and throwaway XDG folders of
tests/harness/with-desktop. Starts doubles of the tray watcher, the
notification daemon, the session inhibitors, logind and the user manager,
then:
  1. starts the program --starts times and takes the time from the spawn to
     its RegisterStatusNotifierItem call on the bus, to the watcher's answer
     and to its answer to a host's GetAll (timestamps of a bus monitor);
     after each, a bare registrar (bench/bare_registrar.c) the same way;
  2. keeps one copy running in the chosen state, reads its menu once as a
     tray host does, and measures PSS, CPU time, wake-ups (context switches)
     and the messages it sends over an idle window; the figures are also
     given per 10 minutes.
'''

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

import dbus

PYTHON = '/usr/bin/python3'
APP_ID = 'org.kavunaruro.KavunaRuro'
CHECK_INTERVAL = 10.0  # seconds between periodic checks


def wait_for(predicate, timeout=20.0, step=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Doubles:
    def __init__(self, source, tmp):
        self.procs = []
        self.session = dbus.SessionBus()
        self.system = dbus.SystemBus()
        mocks = os.path.join(source, 'tests', 'mocks')
        self.monitor = Monitor(os.path.join(tmp, 'monitor.json'))
        self.start('org.kde.StatusNotifierWatcher', os.path.join(mocks, 'sni_watcher.py'))
        self.start('org.freedesktop.Notifications', 'notification_daemon')
        self.start('org.gnome.SessionManager', os.path.join(mocks, 'gnome_session.py'))
        self.start('org.freedesktop.ScreenSaver', os.path.join(mocks, 'screensaver.py'))
        self.start('org.freedesktop.login1', os.path.join(mocks, 'logind.py'), system=True)
        self.start('org.freedesktop.systemd1',
                   os.path.join(source, 'tests', 'e2e', 'systemd_user_manager.py'))
        # A host that asks a new item for its properties at once, as a panel does.
        self.procs.append(subprocess.Popen([PYTHON, os.path.join(source, 'bench', 'tray_host.py')],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_for(lambda: self.session.name_has_owner('org.kavunaruro.bench.TrayHost')):
            sys.exit('idle: the tray host did not start')

    def start(self, name, template, system=False):
        argv = [PYTHON, '-m', 'dbusmock', '--system' if system else '--session',
                '--template', template]
        self.procs.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        bus = self.system if system else self.session
        if not wait_for(lambda: bus.name_has_owner(name)):
            sys.exit(f'idle: the double of {name} did not start')

    def stop(self):
        self.monitor.stop()
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait()


class Monitor:
    '''Every message on the session bus, with the monitor's timestamps.'''

    def __init__(self, path):
        self.path = path
        self.out = open(path, 'w', encoding='utf-8')  # pylint: disable=consider-using-with
        self.proc = subprocess.Popen(['busctl', '--user', 'monitor', '--json=short'],
                                     stdout=self.out, stderr=subprocess.DEVNULL)

    def messages(self):
        out = []
        with open(self.path, encoding='utf-8', errors='replace') as f:
            for line in f:
                if line.startswith('{'):
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.out.close()


def tasks(pid):
    return [os.path.join(f'/proc/{pid}/task', t) for t in os.listdir(f'/proc/{pid}/task')]


def sample(pid):
    '''CPU time (ticks and ns), context switches and memory of the process.'''
    with open(f'/proc/{pid}/stat', encoding='ascii') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime
    ns = 0
    switches = preempted = 0
    for task in tasks(pid):
        with open(os.path.join(task, 'schedstat'), encoding='ascii') as f:
            ns += int(f.read().split()[0])
        with open(os.path.join(task, 'status'), encoding='ascii') as f:
            for line in f:
                # A wake-up is a voluntary switch: the process slept and was
                # woken. Involuntary ones are other load taking the core.
                if line.startswith('voluntary_ctxt_switches'):
                    switches += int(line.split()[1])
                elif line.startswith('nonvoluntary_ctxt_switches'):
                    preempted += int(line.split()[1])
    pss = rss = 0
    with open(f'/proc/{pid}/smaps_rollup', encoding='ascii') as f:
        for line in f:
            if line.startswith('Pss:'):
                pss = int(line.split()[1])
            elif line.startswith('Rss:'):
                rss = int(line.split()[1])
    return {'ticks': ticks, 'ns': ns, 'switches': switches, 'preempted': preempted,
            'pss_kb': pss, 'rss_kb': rss,
            'threads': len(tasks(pid))}


def answer_to(messages, call):
    for r in messages:
        if (r.get('type') in ('method_return', 'error')
                and r.get('destination') == call.get('sender')
                and r.get('reply_cookie') == call.get('cookie')):
            return r
    return None


def registration(messages, after_us):
    '''Timestamps of the first registration after a moment: the call, the
    watcher's answer, and the item's answer to the host's first GetAll (None
    while there is none, or for a program that serves no item).'''
    for m in messages:
        if (m.get('type') == 'method_call' and m.get('member') == 'RegisterStatusNotifierItem'
                and m.get('timestamp-realtime', 0) >= after_us):
            answer = answer_to(messages, m)
            if not answer:
                return None
            item = m.get('sender')
            served = None
            for c in messages:
                if (c.get('type') == 'method_call' and c.get('member') == 'GetAll'
                        and c.get('destination') in (item, m.get('payload', {}).get('data', [''])[0])
                        and c.get('timestamp-realtime', 0) >= m['timestamp-realtime']):
                    r = answer_to(messages, c)
                    served = r['timestamp-realtime'] if r else None
                    break
            return m['timestamp-realtime'], answer['timestamp-realtime'], served
    return None


def start_app(exe, doubles, needs_answer=True, env=None):
    '''Starts the program (with `env` on top of this environment); its
    process and the ms from the spawn until the registration call, the
    watcher's answer and the answer to the host's GetAll.'''
    spawned = time.time() * 1e6
    proc = subprocess.Popen([exe], stdout=subprocess.DEVNULL, env=dict(os.environ, **(env or {})))
    found = []

    def registered():
        r = registration(doubles.monitor.messages(), spawned)
        if r and (r[2] or not needs_answer):
            found.append(r)
        return bool(found)

    if not wait_for(registered, step=0.05):
        proc.kill()
        sys.exit('idle: %s never registered with the watcher' % exe)
    call, answer, served = found[0]
    return proc, tuple(None if t is None else (t - spawned) / 1000.0 for t in (call, answer, served))


def stop_registrar(proc):
    proc.terminate()
    proc.wait(timeout=20)


def stop_app(proc, doubles):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=20)
    wait_for(lambda: not doubles.session.name_has_owner(APP_ID))


def read_menu_as_a_host(bus):
    '''What a tray host reads after a registration: the item's properties and the menu.'''
    owner = bus.get_name_owner(APP_ID)
    watcher = bus.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
    items = watcher.Get('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems',
                        dbus_interface='org.freedesktop.DBus.Properties')
    for entry in items:
        service, _, path = str(entry).partition('/')
        if bus.get_name_owner(service) != owner:
            continue
        item = bus.get_object(service, '/' + path if path else '/StatusNotifierItem')
        props = item.GetAll('org.kde.StatusNotifierItem',
                            dbus_interface='org.freedesktop.DBus.Properties')
        menu = bus.get_object(service, props['Menu'])
        menu.AboutToShow(0, dbus_interface='com.canonical.dbusmenu')
        menu.GetLayout(0, -1, [], dbus_interface='com.canonical.dbusmenu')
        return owner, str(props.get('ToolTip', ('', [], '', ''))[2])
    sys.exit('idle: the item is not listed by the watcher')


def count_sent(messages, sender, since_us, until_us):
    count = 0
    members = {}
    for m in messages:
        if m.get('sender') == sender and since_us <= m.get('timestamp-realtime', 0) <= until_us:
            count += 1
            key = m.get('member') or m.get('type')
            members[key] = members.get(key, 0) + 1
    return count, members


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--exe', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--baseline', help='a program that only wakes on the same timer')
    parser.add_argument('--registrar',
                        help='a program that only connects, takes an item name and registers')
    parser.add_argument('--minutes', type=float, default=10.0,
                        help='length of the idle window (default 10)')
    parser.add_argument('--state', choices=['awake', 'asleep'], default='awake',
                        help='awake: a session without end holds both inhibitions (default); '
                             'asleep: no session')
    parser.add_argument('--starts', type=int, default=5,
                        help='how many starts to time (the first one installs the icons)')
    parser.add_argument('--set', action='append', default=[], metavar='KEY=VALUE',
                        help='a further line of the settings file, e.g. whileMedia=true')
    parser.add_argument('--env', action='append', default=[], metavar='NAME=VALUE',
                        help="the program's environment, e.g. LANG=de_DE.UTF-8 (the "
                             'harness gives it C.UTF-8)')
    args = parser.parse_args()

    tmp = os.environ['KR_TEST_DIR']
    env = dict(e.split('=', 1) for e in args.env)
    config = os.path.join(os.environ['XDG_CONFIG_HOME'], 'kavunaruro')
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, APP_ID + '.conf'), 'w', encoding='ascii') as f:
        f.write('startAtLaunch=%s\n' % ('true' if args.state == 'awake' else 'false'))
        for line in args.set:
            f.write(line + '\n')

    doubles = Doubles(args.source, tmp)
    try:
        latencies = []
        floors = []
        for _ in range(args.starts):
            proc, ms = start_app(args.exe, doubles, env=env)
            latencies.append(ms)
            stop_app(proc, doubles)
            # The floor, started under the same conditions just after.
            if args.registrar:
                bare, ms = start_app(args.registrar, doubles, needs_answer=False)
                floors.append(ms[0])
                stop_registrar(bare)

        proc, ms = start_app(args.exe, doubles, env=env)
        latencies.append(ms)
        owner, tooltip = read_menu_as_a_host(doubles.session)
        time.sleep(3.0)  # let the launch settle: notifications, first replies
        floor = subprocess.Popen([args.baseline]) if args.baseline else None
        time.sleep(0.5)
        floor_first = sample(floor.pid) if floor else None
        first = sample(proc.pid)
        started = time.monotonic()
        since = time.time() * 1e6
        time.sleep(args.minutes * 60.0)
        last = sample(proc.pid)
        floor_last = sample(floor.pid) if floor else None
        until = time.time() * 1e6
        if floor:
            floor.terminate()
            floor.wait()
        window = time.monotonic() - started
        time.sleep(0.5)
        stop_app(proc, doubles)
        messages = doubles.monitor.messages()
    finally:
        doubles.stop()

    per10 = 600.0 / window
    hz = os.sysconf('SC_CLK_TCK')
    cpu_ns = last['ns'] - first['ns']
    cpu_ticks = last['ticks'] - first['ticks']
    switches = last['switches'] - first['switches']
    sent, members = count_sent(messages, owner, since, until)
    checks = window / CHECK_INTERVAL

    print(f'state: {args.state} ("{tooltip}"), window {window / 60:.2f} min, '
          f'threads {last["threads"]}' + (f', settings {", ".join(args.set)}' if args.set else ''))
    calls = [c for c, _, _ in latencies]
    answers = [a for _, a, _ in latencies]
    served = [g for _, _, g in latencies]
    warm = calls[1:] or calls
    print(f'start-up to RegisterStatusNotifierItem: first start (installs the icons) '
          f'{calls[0]:.1f} ms; then median {statistics.median(warm):.1f} ms, max {max(warm):.1f} ms '
          f'over {len(warm)} starts; the watcher answered after '
          f'{statistics.median(answers[1:] or answers):.1f} ms, the host\'s GetAll after '
          f'{statistics.median(served[1:] or served):.1f} ms (medians)')
    warm_floor = floors[1:] or floors
    start_ratio = (statistics.median(warm) / statistics.median(warm_floor)
                   if warm_floor else float('inf'))
    if warm_floor:
        print(f'  the floor (a program that only connects, takes an item name and registers): '
              f'median {statistics.median(warm_floor):.1f} ms; the application: '
              f'{start_ratio:.2f}x (target 2x)')
    print(f'PSS {last["pss_kb"] / 1024:.2f} MB (RSS {last["rss_kb"] / 1024:.2f} MB)')
    print(f'CPU {cpu_ns / 1e6:.2f} ms in the window, {cpu_ns / 1e6 * per10:.2f} ms per 10 min '
          f'(utime+stime: {cpu_ticks * 1000 / hz:.0f} ms, {cpu_ticks * 1000 / hz * per10:.0f} ms '
          f'per 10 min at {1000 / hz:.0f} ms resolution)')
    if floor_first:
        floor_ns = floor_last['ns'] - floor_first['ns']
        floor_switches = floor_last['switches'] - floor_first['switches']
        print(f'  the floor (a process that only wakes on the same timer): '
              f'{floor_ns / 1e6 * per10:.2f} ms per 10 min, {floor_switches * per10:.0f} '
              f'wake-ups per 10 min; the application beyond it: '
              f'{(cpu_ns - floor_ns) / 1e6 * per10:.2f} ms per 10 min')
    preempted = last['preempted'] - first['preempted']
    print(f'wake-ups (voluntary context switches) {switches} in the window, '
          f'{switches * per10:.0f} per 10 min; the periodic check needs {checks:.0f} '
          f'({checks * per10:.0f} per 10 min); preempted {preempted} times by other load')
    print(f'messages sent {sent} in the window, {sent * per10:.1f} per 10 min {members or ""}')
    # The targets: what the application costs beyond a bare timer waking as
    # often, as a ratio measured in the same run.
    # A check that does nothing already costs 1.5-1.65x the bare timer.
    cpu_limit = 2.5 if args.state == 'asleep' else 4.0
    ratio = cpu_ns / floor_ns if floor_first and floor_ns > 0 else float('inf')
    print(f'CPU ratio to the bare timer: {ratio:.2f}x (target {cpu_limit}x while {args.state})')
    # While awake the session's state is made durable once a minute, which
    # waits once for the disk.
    writes = window / 60.0 if args.state == 'awake' else 0.0
    bars = [
        ('PSS <= 4 MB', last['pss_kb'] <= 4 * 1024),
        (f'CPU <= {cpu_limit}x the bare timer', ratio <= cpu_limit),
        ('wake-ups <= periodic checks + durable writes (+2 slack)',
         switches <= checks + writes + 2),
        ('registered within 2x the bare registrar (median)', start_ratio <= 2.0),
    ]
    for name, ok in bars:
        print(f'  {"ok  " if ok else "OVER"} {name}')
    return 0 if all(ok for _, ok in bars) else 1


if __name__ == '__main__':
    sys.exit(main())
