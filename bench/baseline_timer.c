/* The floor for idle measurements: a process that does nothing but wake up
 * on the same timer as the application (sd-event, CLOCK_MONOTONIC, every
 * 10 s, 3 s accuracy). What the application costs beyond this is its own. */
#include <stdint.h>
#include <systemd/sd-event.h>

static int tick(sd_event_source* s, uint64_t usec, void* userdata) {
  (void)userdata;
  sd_event_source_set_time(s, usec + 10000000);
  sd_event_source_set_enabled(s, SD_EVENT_ONESHOT);
  return 0;
}

int main(void) {
  sd_event* loop = NULL;
  sd_event_source* timer = NULL;
  if (sd_event_default(&loop) < 0) return 1;
  if (sd_event_add_time_relative(loop, &timer, CLOCK_MONOTONIC, 10000000, 3000000, tick, NULL) < 0)
    return 1;
  return sd_event_loop(loop) < 0;
}
