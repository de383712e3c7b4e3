#include "linux/control/command_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/signalfd.h>
#include <sys/wait.h>

#include "app/hold_reason.h"
#include "base/log.h"
#include "linux/bus/bus.h"
#include "linux/control/hold_client.h"
#include "linux/inhibit/own_inhibitions.h"
#include "linux/os/spawned_command.h"

namespace kr {
namespace {

// What asks a command to end, or (SIGQUIT, Ctrl-\) to report and end: the
// runner stays until the command has done so, holding for it meanwhile.
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What a shell reports for a command that ended this way.
int shellStatus(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;  // CLD_KILLED, CLD_DUMPED
}

// Keeps the machine awake for one command and waits for its end.
class Runner {
 public:
  Runner(sd_event* loop, std::string why) : loop_(loop), why_(std::move(why)) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  ~Runner() { letGo(); }

  void beginHold() {
    session_ = openSessionBus();
    if (session_) {
      if (const int r = sd_bus_attach_event(session_.get(), loop_, SD_EVENT_PRIORITY_NORMAL);
          r < 0) {
        log::warning(r, "cannot attach the session bus");
        session_.reset();
      }
    }
    if (!session_) {
      // No session bus (a login over SSH): logind is all there is.
      log::detail("no session bus; holding logind's inhibitions");
      ownInhibitions().hold();
      return;
    }
    tray_ = std::make_unique<TrayHold>(session_.get(), why_,
                                       [this](TrayHold::State s) { trayChanged(s); });
    trayChanged(tray_->state());
  }

  // 0, or the failed result of the call that should have followed the
  // command's end or a signal to pass on.
  int watch(pid_t pid) {
    sd_event_source* s = nullptr;
    if (const int r = sd_event_add_child(loop_, &s, pid, WEXITED, &Runner::onChildEnded, this);
        r < 0)
      return r;
    child_.reset(s);
    for (const int sig : kForwarded) {
      if (const int r = sd_event_add_signal(loop_, &s, sig, &Runner::onSignal, this); r < 0)
        return r;
      signals_.emplace_back(s);
    }
    return 0;
  }

  int status() const { return status_.value_or(1); }

 private:
  OwnInhibitions& ownInhibitions() {
    if (!own_) own_ = std::make_unique<OwnInhibitions>(loop_, session_.get());
    return *own_;
  }

  void trayChanged(TrayHold::State s) {
    switch (s) {
      // Released only once the copy holds, so the machine is never left
      // without a hold in between.
      case TrayHold::State::held:
        if (own_) own_->release();
        break;
      // The copy quit, refused or never ran: hold here at once.
      case TrayHold::State::absent: ownInhibitions().hold(); break;
      // Whatever holds now goes on holding until the answer.
      case TrayHold::State::asking: break;
      // The user stopped the session it kept: nothing holds for the
      // command again, whether the copy quits or another one starts.
      case TrayHold::State::setAside:
        log::detail("a stop by hand set the command's hold aside");
        if (own_) own_->release();
        break;
    }
  }

  // The hold ends with the connection; the inhibitions are released. Done
  // while the loop still runs: at its exit sd-bus flushes the session bus
  // and closes it, so what is queued goes out and nothing more can be.
  void letGo() {
    tray_.reset();
    own_.reset();
  }

  static int onChildEnded(sd_event_source*, const siginfo_t* info, void* self) {
    auto& r = *static_cast<Runner*>(self);
    r.status_ = shellStatus(*info);
    r.letGo();
    // Fails only on a loop that has ended already, which is what was asked.
    (void)sd_event_exit(r.loop_, 0);
    return 0;
  }

  // A signal sent to this process alone is passed on to the command, which
  // it was meant for. One that the terminal sends (Ctrl-C, Ctrl-\, a
  // hang-up) goes to the whole foreground process group, the command
  // included, so the command has it already: such signals come from the
  // kernel (SI_KERNEL) and are not passed on, or the command would get them
  // twice. What a process sends with kill() or sigqueue() (SI_USER,
  // SI_QUEUE) is passed on, except what the command sent itself (to its
  // process group, say). A process that signals the whole group with
  // kill(-PGID) cannot be told apart from one that signals this process
  // alone; the command then gets the signal twice, which is what every
  // process that passes signals on does, and harmless for signals that ask
  // it to end.
  static int onSignal(sd_event_source*, const struct signalfd_siginfo* info, void* self) {
    auto& r = *static_cast<Runner*>(self);
    const int code = info->ssi_code;
    if (code != SI_USER && code != SI_QUEUE) return 0;
    if (!r.child_) return 0;
    pid_t child = 0;
    if (sd_event_source_get_child_pid(r.child_.get(), &child) < 0) return 0;
    if (static_cast<pid_t>(info->ssi_pid) == child) return 0;
    // A command that has ended already cannot be told; nothing else is to do.
    (void)sd_event_source_send_child_signal(r.child_.get(), static_cast<int>(info->ssi_signo),
                                            nullptr, 0);
    return 0;
  }

  sd_event* loop_;
  std::string why_;
  Bus session_;
  std::unique_ptr<TrayHold> tray_;
  std::unique_ptr<OwnInhibitions> own_;
  EventSource child_;
  std::vector<EventSource> signals_;
  std::optional<int> status_;
};

}  // namespace

int runCommand(const std::vector<std::string>& command) {
  if (command.empty()) return 2;
  // The signals this process passes on, and the end of its child, arrive
  // through the loop: blocked here, read from descriptors. The command gets
  // the mask this process was started with.
  sigset_t blocked, original;
  sigemptyset(&blocked);
  sigemptyset(&original);
  for (const int sig : kForwarded) sigaddset(&blocked, sig);
  sigaddset(&blocked, SIGCHLD);
  // Should it fail, the loop cannot take them and the command is waited for
  // without it.
  if (sigprocmask(SIG_BLOCK, &blocked, &original) != 0)
    log::warning(-errno, "cannot block the signals passed on to the command");
  // A caller that ignores SIGCHLD would have the kernel reap the command
  // before its status could be read. The command itself inherits the
  // caller's choice, as from a shell.
  struct sigaction previous {};
  sigaction(SIGCHLD, nullptr, &previous);
  const bool childEndsIgnored = previous.sa_handler == SIG_IGN;
  if (childEndsIgnored) std::signal(SIGCHLD, SIG_DFL);

  sd_event* rawLoop = nullptr;
  if (const int r = sd_event_new(&rawLoop); r < 0) {
    std::fprintf(stderr, "kavunaruro: cannot create the event loop: %s\n", std::strerror(-r));
    return 1;
  }
  const EventLoop loop(rawLoop);
  const std::string why = holdReason(programName(command.front()), "command");
  // Started before any bus connection exists, so the command inherits
  // none; one that cannot start needs no hold.
  const Spawned spawned = spawnCommand(command, original, childEndsIgnored);
  if (spawned.pid < 0) {
    std::fprintf(stderr, "kavunaruro: %s: %s\n", command.front().c_str(),
                 spawned.error == ENOENT ? "command not found" : std::strerror(spawned.error));
    return statusOfFailedStart(spawned.error);
  }
  Runner runner(loop.get(), why);
  runner.beginHold();
  if (const int r = runner.watch(spawned.pid); r < 0) {
    // Without a way to learn of its end, wait for it here.
    std::fprintf(stderr,
                 "kavunaruro: cannot watch the command (%s); waiting for it without a loop\n",
                 std::strerror(-r));
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(spawned.pid), &info, WEXITED) < 0 && errno == EINTR) {
    }
    return shellStatus(info);
  }
  if (const int r = sd_event_loop(loop.get()); r < 0) {
    std::fprintf(stderr, "kavunaruro: the event loop failed: %s\n", std::strerror(-r));
    return 1;
  }
  // The runner lets go of its hold and flushes its buses on the way out.
  return runner.status();
}

}  // namespace kr
