#include "linux/control/control_client.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/control.h"
#include "app/hold_reason.h"
#include "app/modes.h"
#include "app/when.h"
#include "linux/bus/bus.h"
#include "linux/control/interface.h"
#include "linux/control/others_client.h"
#include "linux/os/current_time.h"
#include "linux/os/process_fd.h"

namespace kr {
namespace {

// A running copy answers at once; a stopped or hung one, or a bus that does
// not answer, must not hold the caller (a script, a key binding) for long.
// The limit covers the whole exchange: connecting, Hello and the call.
constexpr std::chrono::seconds kAnswerTimeout{5};
// For sd_bus_call: the bus's method-call timeout, which connect sets to
// what is left of the limit once the bus is connected.
constexpr std::uint64_t kReplyTimeoutUsec = 0;

using Clock = std::chrono::steady_clock;

int notRunning() {
  std::fputs("kavunaruro: not running\n", stderr);
  return 1;
}

int busDoesNotAnswer() {
  std::fputs("kavunaruro: the session bus does not answer\n", stderr);
  return 1;
}

// Microseconds left until `deadline`; 0 once it has passed.
std::uint64_t usecUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// Closes a bus that is not ready without flushing it first: a flush would
// wait for the handshake to end, without a limit.
struct CloseUnref {
  void operator()(sd_bus* b) const { sd_bus_close_unref(b); }
};

// Connects to the session bus and waits until it is ready for calls (the
// authentication and Hello answered), at most until `deadline`. Opening only
// starts the connection; sd_bus_call would wait for the rest of it without
// the limit. Null, and the exit status, when it could not be done in time.
Bus connect(Clock::time_point deadline, int& status) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) {
    status = notRunning();
    return nullptr;
  }
  std::unique_ptr<sd_bus, CloseUnref> opening(raw);
  for (;;) {
    int r = sd_bus_is_ready(raw);
    if (r > 0) break;
    if (r == 0) r = sd_bus_process(raw, nullptr);
    if (r > 0) continue;  // more may be ready at once
    const std::uint64_t left = usecUntil(deadline);
    if (r == 0 && left == 0) {
      status = busDoesNotAnswer();
      return nullptr;
    }
    if (r == 0) r = sd_bus_wait(raw, left);
    if (r < 0 && r != -EINTR) {
      status = notRunning();  // refused or closed: no bus to ask
      return nullptr;
    }
  }
  // The call gets what is left of the limit.
  const std::uint64_t left = usecUntil(deadline);
  if (left == 0 || sd_bus_set_method_call_timeout(raw, left) < 0) {
    status = busDoesNotAnswer();
    return nullptr;
  }
  return Bus(opening.release());
}

// Reports a failed call; the exit status.
int failed(const BusError& error, int r, const char* flag) {
  const char* name = error.name() ? error.name() : "";
  if (std::strcmp(name, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0 ||
      std::strcmp(name, SD_BUS_ERROR_NAME_HAS_NO_OWNER) == 0 ||
      std::strcmp(name, SD_BUS_ERROR_UNKNOWN_OBJECT) == 0 ||
      std::strcmp(name, SD_BUS_ERROR_UNKNOWN_INTERFACE) == 0 ||
      std::strcmp(name, SD_BUS_ERROR_UNKNOWN_METHOD) == 0 || r == -ECONNRESET || r == -ENOTCONN ||
      r == -ECONNREFUSED)
    return notRunning();
  if (std::strcmp(name, SD_BUS_ERROR_NO_REPLY) == 0 || r == -ETIMEDOUT) {
    std::fputs("kavunaruro: the running copy does not answer\n", stderr);
    return 1;
  }
  if (std::strcmp(name, kControlNoEndError) == 0) {
    std::fputs("kavunaruro: no session with an end is running; nothing to extend\n", stderr);
    return 1;
  }
  if (std::strcmp(name, SD_BUS_ERROR_INVALID_ARGS) == 0) {
    std::fprintf(stderr, "%s\n", usageLine(flag).c_str());
    return 2;
  }
  std::fprintf(stderr, "kavunaruro: the running copy failed: %s\n",
               error.message() ? error.message() : std::strerror(r < 0 ? -r : r));
  return 1;
}

// Calls `method` with no argument or one of type `type`.
template <typename... Args>
int call(sd_bus* bus, const char* flag, const char* method, const char* types, Args... args) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kControl.destination, kControl.path,
                                         kControl.interface, method);
  if (r < 0) return notRunning();
  const BusMessage m(raw);
  // Asking must never start anything: only a running copy answers.
  if (sd_bus_message_set_auto_start(m.get(), 0) < 0) return notRunning();
  if (*types && sd_bus_message_append(m.get(), types, args...) < 0) return notRunning();
  BusError error;
  r = sd_bus_call(bus, m.get(), kReplyTimeoutUsec, error.get(), nullptr);
  if (r < 0) return failed(error, r, flag);
  return 0;
}

std::optional<ControlState> readState(sd_bus* bus, int& status) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kControl.destination, kControl.path,
                                     "org.freedesktop.DBus.Properties", "GetAll") < 0) {
    status = notRunning();
    return std::nullopt;
  }
  const BusMessage m(raw);
  if (sd_bus_message_set_auto_start(m.get(), 0) < 0 ||
      sd_bus_message_append(m.get(), "s", kControl.interface) < 0) {
    status = notRunning();
    return std::nullopt;
  }
  BusError error;
  sd_bus_message* replyRaw = nullptr;
  const int r = sd_bus_call(bus, m.get(), kReplyTimeoutUsec, error.get(), &replyRaw);
  const BusMessage reply(replyRaw);
  if (r < 0) {
    status = failed(error, r, "--status");
    return std::nullopt;
  }
  ControlState s;
  bool bad = sd_bus_message_enter_container(replyRaw, 'a', "{sv}") < 0;
  while (!bad && sd_bus_message_enter_container(replyRaw, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(replyRaw, "s", &key) < 0 || !key) break;
    const std::string k = key;
    int flag = 0;
    const char* text = nullptr;
    if (k == "Look" && sd_bus_message_read(replyRaw, "v", "s", &text) >= 0 && text) {
      const std::string look = text;
      s.look = look == "display" ? Look::display : look == "system" ? Look::system : Look::asleep;
    } else if (k == "Failed" && sd_bus_message_read(replyRaw, "v", "b", &flag) >= 0) {
      s.failed = flag != 0;
    } else if (k == "Text" && sd_bus_message_read(replyRaw, "v", "s", &text) >= 0 && text) {
      s.text = text;
    } else if (k == "End" && sd_bus_message_read(replyRaw, "v", "d", &s.end) >= 0) {
    } else if (k == "Display" && sd_bus_message_read(replyRaw, "v", "b", &flag) >= 0) {
      s.display = flag != 0;
    } else if (k == "Automatic" && sd_bus_message_read(replyRaw, "v", "s", &text) >= 0 && text) {
      s.automatic = text;
    } else if (sd_bus_message_skip(replyRaw, "v") < 0) {
      bad = true;
    }
    if (sd_bus_message_exit_container(replyRaw) < 0) bad = true;
  }
  if (bad) {
    std::fputs("kavunaruro: the running copy gave an answer that cannot be read\n", stderr);
    status = 1;
    return std::nullopt;
  }
  return s;
}

// Hands the process to the running copy as a pidfd, so that the copy
// follows that very process even should its id be reused.
int holdWhileProcess(sd_bus* bus, std::int32_t pid) {
  const Fd process = openProcess(pid);
  if (!process) {
    const int error = errno;
    if (error == ESRCH) {
      std::fprintf(stderr, "kavunaruro: no process has the id %d\n", pid);
      return 1;
    }
    std::fprintf(stderr, "kavunaruro: cannot watch the process %d: %s\n", pid,
                 std::strerror(error));
    return 1;
  }
  const std::optional<std::string> comm = processName(pid);
  // Read before the check: a process that has not ended still owns its id,
  // so the name read was its own.
  if (hasEnded(process)) {
    std::fprintf(stderr, "kavunaruro: the process %d has ended\n", pid);
    return 1;
  }
  const std::string why = holdReason(comm.value_or(""), "PID " + std::to_string(pid));
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kControl.destination, kControl.path,
                                     kControl.interface, "HoldWhileProcess") < 0)
    return notRunning();
  const BusMessage m(raw);
  if (sd_bus_message_set_auto_start(raw, 0) < 0) return notRunning();
  if (sd_bus_message_append(raw, "hs", process.get(), why.c_str()) < 0) return notRunning();
  BusError error;
  const int r = sd_bus_call(bus, raw, kReplyTimeoutUsec, error.get(), nullptr);
  if (r >= 0) return 0;
  // The process ended while it was being handed over.
  if (error.name() && std::strcmp(error.name(), kControlNoProcessError) == 0) {
    std::fprintf(stderr, "kavunaruro: the process %d has ended\n", pid);
    return 1;
  }
  return failed(error, r, "--while");
}

}  // namespace

int runControlCommand(const ControlCommand& command) {
  using Action = ControlCommand::Action;
  // Asks the desktop's services and logind, not the running copy.
  if (command.action == Action::others) return runOthersCommand(command.json);
  int connectStatus = 0;
  const Bus bus = connect(Clock::now() + kAnswerTimeout, connectStatus);
  if (!bus) return connectStatus;

  switch (command.action) {
    case Action::start:
      return call(bus.get(), "--start", "Start", "d", static_cast<double>(command.minutes));
    case Action::startForever: return call(bus.get(), "--start", "Start", "d", 0.0);
    case Action::startDefault: return call(bus.get(), "--start", "StartDefault", "");
    case Action::startAt: {
      const Instant now = currentTime();
      const Instant end = When::next(command.hour, command.minute, now);
      return call(bus.get(), "--start", "StartUntil", "d", end);
    }
    case Action::stop: return call(bus.get(), "--stop", "Stop", "");
    case Action::toggle: return call(bus.get(), "--toggle", "Toggle", "");
    case Action::extend:
      return call(bus.get(), "--extend", "Extend", "d", static_cast<double>(command.minutes));
    case Action::whileProcess: return holdWhileProcess(bus.get(), command.pid);
    case Action::others: return runOthersCommand(command.json);
    case Action::status: {
      int status = 0;
      const std::optional<ControlState> s = readState(bus.get(), status);
      if (!s) return status;
      const std::string line = command.json ? controlJson(*s) : s->text;
      if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kavunaruro: cannot write the status: %s\n", std::strerror(errno));
        return 1;
      }
      return 0;
    }
  }
  return 2;
}

}  // namespace kr
