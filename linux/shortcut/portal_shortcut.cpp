#include "linux/shortcut/portal_shortcut.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "linux/bus/services.h"

namespace kr {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kDescription = "KavunaRuro: keep awake or let sleep";
// Control+Alt+Super+W, written as the freedesktop shortcut triggers are.
constexpr const char* kTrigger = "CTRL+ALT+LOGO+w";
constexpr char kFollowPresses[] = "cannot follow the presses of the global shortcut";
constexpr char kFollowReleases[] = "cannot follow the releases of the global shortcut";
constexpr char kFollowAnswer[] = "cannot follow the desktop portal's answer";

// Skips to `key` in an a{sv} the reader stands at, entering its variant;
// false when the dictionary has no such key. The caller exits the variant,
// the entry and the array.
bool enterEntry(sd_bus_message* m, std::string_view key) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* k = nullptr;
    if (sd_bus_message_read(m, "s", &k) < 0) return false;
    if (k && key == k) return true;
    if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0) return false;
  }
  return false;
}

// The session handle of a CreateSession answer: "s" by the documentation,
// "o" from some portals.
std::string sessionHandle(sd_bus_message* m) {
  if (!enterEntry(m, "session_handle")) return {};
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents) return {};
  const char type = contents[0];
  if ((type != 's' && type != 'o') || contents[1] != 0) return {};
  if (sd_bus_message_enter_container(m, 'v', contents) < 0) return {};
  const char* value = nullptr;
  if (sd_bus_message_read_basic(m, type, &value) < 0 || !value) return {};
  return value;
}

// Whether the shortcuts of a Response lists ours; nullopt when the answer
// carries no list.
std::optional<bool> listsShortcut(sd_bus_message* m) {
  std::uint32_t response = 0;
  if (sd_bus_message_rewind(m, 1) < 0 || sd_bus_message_read(m, "u", &response) < 0) return false;
  if (!enterEntry(m, "shortcuts")) return std::nullopt;
  if (sd_bus_message_enter_container(m, 'v', "a(sa{sv})") <= 0 ||
      sd_bus_message_enter_container(m, 'a', "(sa{sv})") < 0)
    return false;
  while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
    const char* id = nullptr;
    if (sd_bus_message_read(m, "s", &id) < 0) return false;
    if (id && std::strcmp(id, PortalShortcut::kShortcutId) == 0) return true;
    if (sd_bus_message_skip(m, "a{sv}") < 0 || sd_bus_message_exit_container(m) < 0) return false;
  }
  return false;
}

// Appends the one shortcut as an a(sa{sv}).
int appendShortcuts(sd_bus_message* m) {
  int r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "s", PortalShortcut::kShortcutId);
  if (r >= 0)
    r = sd_bus_message_append(m, "a{sv}", 2, "description", "s", kDescription, "preferred_trigger",
                              "s", kTrigger);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

PortalShortcut::PortalShortcut(sd_bus* bus, Handlers handlers)
    : bus_(bus), handlers_(std::move(handlers)) {}

PortalShortcut::~PortalShortcut() { close(); }

void PortalShortcut::set(bool on) {
  close();
  state_ = State::off;
  if (!on) return;
  state_ = State::creating;
  // The presses of this session, subscribed to before the portal can send one.
  activated_ = subscribe<kFollowPresses>(bus_, nullptr, kGlobalShortcutsPortal.path,
                                         kGlobalShortcutsPortal.interface, "Activated",
                                         &PortalShortcut::onActivated, this);
  deactivated_ = subscribe<kFollowReleases>(bus_, nullptr, kGlobalShortcutsPortal.path,
                                            kGlobalShortcutsPortal.interface, "Deactivated",
                                            &PortalShortcut::onDeactivated, this);
  // Portals up to 1.16 bind only the shortcuts that come with the session
  // (Plasma 5.27 among them: BindShortcuts answers with an empty list, and
  // opens System Settings' shortcuts page besides); later ones take them
  // from BindShortcuts and drop this option.
  const bool sent = call("CreateSession", [&](sd_bus_message* m, const char* token) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0)
      r = sd_bus_message_append(m, "{sv}{sv}", "handle_token", "s", token, "session_handle_token",
                                "s", kSessionToken);
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "shortcuts");
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa{sv})");
    if (r >= 0) r = appendShortcuts(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  });
  if (!sent) {
    close();
    state_ = State::failed;
  }
}

// What the desktop already binds for us needs no asking again: binding
// opens a dialog (GNOME) or the settings (Plasma 5.27) at every start.
void PortalShortcut::list() {
  state_ = State::listing;
  const std::string session = session_;
  const bool sent = call("ListShortcuts", [&](sd_bus_message* m, const char* token) {
    int r = sd_bus_message_append(m, "o", session.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", token);
    return r;
  });
  if (!sent) bind();
}

void PortalShortcut::bind() {
  state_ = State::binding;
  const std::string session = session_;
  const bool sent = call("BindShortcuts", [&](sd_bus_message* m, const char* token) {
    int r = sd_bus_message_append(m, "o", session.c_str());
    if (r >= 0) r = appendShortcuts(m);
    if (r >= 0) r = sd_bus_message_append(m, "s", "");  // no parent window
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", token);
    return r;
  });
  if (!sent) finish(State::failed);
}

bool PortalShortcut::call(const char* method,
                          const std::function<int(sd_bus_message*, const char*)>& append) {
  if (!bus_) return false;
  const std::string token = nextToken("request");
  // The answer may come at once: listen before asking.
  if (!watchResponse(pathFor("request", token))) return false;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &raw, kGlobalShortcutsPortal.destination,
                                         kGlobalShortcutsPortal.path,
                                         kGlobalShortcutsPortal.interface, method);
  const BusMessage m(raw);
  if (r >= 0) r = append(raw, token.c_str());
  sd_bus_slot* slot = nullptr;
  if (r >= 0)
    r = sd_bus_call_async(bus_, &slot, raw, &PortalShortcut::onCallReply, this, kCallTimeoutUsec);
  if (r < 0) {
    log::warning(r, "cannot ask the desktop portal for the global shortcut");
    return false;
  }
  call_.reset(slot);
  return true;
}

bool PortalShortcut::watchResponse(const std::string& path) {
  response_ = subscribe<kFollowAnswer>(bus_, nullptr, path.c_str(), kRequestInterface, "Response",
                                       &PortalShortcut::onResponse, this);
  if (!response_) return false;
  expected_ = path;
  return true;
}

int PortalShortcut::onCallReply(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* p = static_cast<PortalShortcut*>(self);
  p->call_.reset();
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    if (p->state_ == State::listing) {
      p->bind();
      return 0;
    }
    log::warning(std::string("the desktop portal gives no global shortcuts: ") +
                 (e->message ? e->message
                  : e->name  ? e->name
                             : "no answer"));
    p->finish(State::failed);
    return 0;
  }
  // Portals older than the handle token answer at a path of their own.
  const char* handle = nullptr;
  if (sd_bus_message_read(m, "o", &handle) >= 0 && handle && p->expected_ != handle &&
      !p->watchResponse(handle))
    p->finish(State::failed);
  return 0;
}

int PortalShortcut::onResponse(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* p = static_cast<PortalShortcut*>(self);
  if (!p->expected_.empty() && p->expected_ != sd_bus_message_get_path(m)) return 0;
  p->response_.reset();
  p->expected_.clear();
  std::uint32_t response = 2;
  if (sd_bus_message_read(m, "u", &response) < 0) response = 2;
  if (p->state_ == State::creating) {
    std::string session = response == 0 ? sessionHandle(m) : std::string();
    if (session.empty()) {
      log::warning("the desktop portal did not create a global shortcuts session");
      p->finish(State::failed);
      return 0;
    }
    p->session_ = std::move(session);
    if (listsShortcut(m).value_or(false))
      p->finish(State::bound);
    else
      p->list();
  } else if (p->state_ == State::listing) {
    if (response == 0 && listsShortcut(m).value_or(false))
      p->finish(State::bound);
    else
      p->bind();
  } else if (p->state_ == State::binding) {
    // An answer without the list counts as bound: the request succeeded.
    if (response == 0 && listsShortcut(m).value_or(true)) {
      p->finish(State::bound);
    } else {
      log::warning("the desktop portal did not bind the global shortcut (answer " +
                   std::to_string(response) + ")");
      p->close();
      p->finish(State::failed);
    }
  }
  return 0;
}

// Only this session's shortcut counts.
bool PortalShortcut::isOurs(sd_bus_message* m) const {
  const char* session = nullptr;
  const char* id = nullptr;
  return sd_bus_message_read(m, "os", &session, &id) >= 0 && session && id && session_ == session &&
         std::strcmp(id, kShortcutId) == 0;
}

// A held key toggles once: its repeated activations come close together
// and end with a release.
int PortalShortcut::onActivated(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* p = static_cast<PortalShortcut*>(self);
  if (!p->isOurs(m)) return 0;
  const std::uint64_t now = p->now();
  const bool repeated = p->held_ && now - p->lastActivated_ < kRepeatWindowUsec;
  p->held_ = true;
  p->lastActivated_ = now;
  if (!repeated && p->handlers_.pressed) p->handlers_.pressed();
  return 0;
}

int PortalShortcut::onDeactivated(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* p = static_cast<PortalShortcut*>(self);
  if (p->isOurs(m)) p->held_ = false;
  return 0;
}

void PortalShortcut::close() {
  call_.reset();
  response_.reset();
  activated_.reset();
  deactivated_.reset();
  expected_.clear();
  held_ = false;
  if (session_.empty() || !bus_) return;
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus_, &raw, kGlobalShortcutsPortal.destination,
                                     session_.c_str(), kSessionInterface, "Close") >= 0) {
    const BusMessage m(raw);
    // Closing is best done and never waited for: the portal also ends the
    // session when our connection closes.
    static_cast<void>(sd_bus_message_set_expect_reply(m.get(), 0));
    static_cast<void>(sd_bus_send(bus_, m.get(), nullptr));
  }
  session_.clear();
}

void PortalShortcut::finish(State state) {
  const bool wasOk = ok();
  const bool wasSettled = settled();
  state_ = state;
  if ((wasOk != ok() || wasSettled != settled()) && handlers_.changed) handlers_.changed();
}

std::uint64_t PortalShortcut::now() const {
  std::uint64_t usec = 0;
  sd_event* loop = bus_ ? sd_bus_get_event(bus_) : nullptr;
  if (!loop || sd_event_now(loop, CLOCK_MONOTONIC, &usec) < 0) return 0;
  return usec;
}

// /org/freedesktop/portal/desktop/<kind>/<sender>/<token>, the sender being
// our unique name without its colon and with its dots as underscores.
std::string PortalShortcut::pathFor(const char* kind, const std::string& token) const {
  const char* unique = nullptr;
  std::string sender;
  if (sd_bus_get_unique_name(bus_, &unique) >= 0 && unique) sender = unique;
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kGlobalShortcutsPortal.path) + "/" + kind + "/" + sender + "/" + token;
}

std::string PortalShortcut::nextToken(const char* kind) {
  return std::string("kavunaruro_") + kind + std::to_string(++tokens_);
}

}  // namespace kr
