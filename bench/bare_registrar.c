/* The floor for start-up measurements: a process that does only what a tray
 * item must before a host can show it. It connects to the session bus, takes
 * an item name and registers it with the watcher, then waits to be ended.
 * What the application takes beyond this is its own. */
#include <signal.h>
#include <stdio.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

int main(void) {
  sd_bus* bus = NULL;
  if (sd_bus_open_user(&bus) < 0) return 1;
  char name[64];
  snprintf(name, sizeof name, "org.kde.StatusNotifierItem-%d-1", (int)getpid());
  if (sd_bus_request_name(bus, name, 0) < 0) return 1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = NULL;
  if (sd_bus_call_method(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", &error,
                         &reply, "s", name) < 0)
    return 1;
  sd_bus_message_unref(reply);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, NULL);
  int sig = 0;
  sigwait(&all, &sig);
  sd_bus_flush_close_unref(bus);
  return 0;
}
