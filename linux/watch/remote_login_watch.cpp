/*
 * Tells whether some logind session is remote and not closing, and reports when that answer
 * changes. Session ids come from the ListSessions answer and from SessionNew; both lead to add(),
 * which makes an entry and asks for the session's properties. The reply sets the entry's flag, and
 * update() folds the flags into one value. When logind's name changes owner, the entries are
 * dropped and the list is asked for again.
 */
#include "linux/watch/remote_login_watch.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/log.h"
#include "linux/bus/services.h"

namespace kr {
namespace {

constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
// An array rather than a pointer: it is passed as a template argument, which may not point at a
// string literal.
constexpr char kFollowSessions[] = "cannot follow the sessions that logind starts and ends";

// Reads the a{sv} of a session's properties: whether it counts as remote.
// False when the message cannot be read.
bool readRemote(sd_bus_message* m, bool* remote) {
  // Gathered in locals, since the properties come in no set order and *remote must stay untouched
  // when reading fails halfway. Remote true with State "active" gives true, Remote true with
  // "closing" gives false, and a missing Remote gives false.
  bool isRemote = false;
  bool closing = false;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  for (;;) {
    const int r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r < 0) return false;
    if (r == 0) break;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || !key) return false;
    const char* contents = nullptr;
    // The type inside the variant is looked at first, so a known key with an unexpected type is
    // skipped like an unknown one.
    if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents) return false;
    if (std::strcmp(key, "Remote") == 0 && std::strcmp(contents, "b") == 0) {
      // sd-bus stores a boolean as an int; a C++ bool would be too small for the write.
      int value = 0;
      if (sd_bus_message_read(m, "v", "b", &value) < 0) return false;
      isRemote = value != 0;
    } else if (std::strcmp(key, "State") == 0 && std::strcmp(contents, "s") == 0) {
      const char* state = nullptr;
      if (sd_bus_message_read(m, "v", "s", &state) < 0) return false;
      closing = state && std::strcmp(state, "closing") == 0;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  *remote = isRemote && !closing;
  return true;
}

}  // namespace

RemoteLoginWatch::RemoteLoginWatch(sd_bus* system, Report report)
    : bus_(system),
      report_(std::move(report)),
      owner_(system, {kLogind.destination}, "logind",
             [this](const std::string&, const std::string&, const std::string& newOwner) {
               // A logind that restarted knows its sessions anew; one that
               // left took them with it.
               forgetAll();
               // The new owner is empty when the name was given up. The map is empty at this
               // point, so update() turns a true answer false until the new replies arrive.
               available_ = !newOwner.empty();
               if (available_) list();
               update();
             }) {
  if (!bus_) {
    available_ = false;
    return;
  }
  // The signals are subscribed before the list is asked for, so that a
  // session that comes or goes meanwhile is heard of.
  added_ = subscribe<kFollowSessions>(bus_, kLogind.destination, kLogind.path, kLogind.interface,
                                      "SessionNew", &RemoteLoginWatch::onSessionNew, this);
  removed_ =
      subscribe<kFollowSessions>(bus_, kLogind.destination, kLogind.path, kLogind.interface,
                                 "SessionRemoved", &RemoteLoginWatch::onSessionRemoved, this);
  list();
}

RemoteLoginWatch::~RemoteLoginWatch() = default;

void RemoteLoginWatch::list() {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &raw, kLogind.destination, kLogind.path,
                                         kLogind.interface, "ListSessions");
  const BusMessage m(raw);
  sd_bus_slot* slot = nullptr;
  if (r >= 0)
    r = sd_bus_call_async(bus_, &slot, m.get(), &RemoteLoginWatch::onList, this, kCallTimeoutUsec);
  if (r < 0) {
    if (!closedBus(bus_, r)) log::warning(r, "cannot list logind's sessions");
    return;
  }
  listCall_.reset(slot);
}

void RemoteLoginWatch::add(const std::string& id, const std::string& path) {
  // Known already: its answer is on its way or in.
  if (sessions_.contains(id)) return;
  // The entry's address goes to sd-bus as the callback's argument, so entries must not move while
  // a call is out.
  Session& s = sessions_[id];
  s.watch = this;
  s.id = id;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &raw, kLogind.destination, path.c_str(),
                                         "org.freedesktop.DBus.Properties", "GetAll");
  const BusMessage m(raw);
  if (r >= 0) r = sd_bus_message_append(m.get(), "s", kSessionInterface);
  sd_bus_slot* slot = nullptr;
  if (r >= 0)
    r = sd_bus_call_async(bus_, &slot, m.get(), &RemoteLoginWatch::onProperties, &s,
                          kCallTimeoutUsec);
  if (r >= 0) s.call.reset(slot);
}

// Drops the list call too, so that a late answer from the former owner adds nothing. The caller
// runs update() afterwards.
void RemoteLoginWatch::forgetAll() {
  sessions_.clear();
  listCall_.reset();
}

void RemoteLoginWatch::update() {
  // With two remote sessions, the end of the first leaves this true and reports nothing; the end
  // of the second reports false.
  bool any = false;
  for (const auto& [id, s] : sessions_) any |= s.remote;
  if (any == remote_) return;
  remote_ = any;
  if (report_) report_(any);
}

int RemoteLoginWatch::onList(sd_bus_message* m, void* self, sd_bus_error*) {
  RemoteLoginWatch& w = *static_cast<RemoteLoginWatch*>(self);
  w.listCall_.reset();
  if (sd_bus_message_is_method_error(m, nullptr)) {
    // Nobody owns the name: there is no logind on this system.
    if (sd_bus_message_is_method_error(m, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_message_is_method_error(m, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
      w.available_ = false;
    // Other errors, such as a timeout, leave available_ as it was.
    return 0;
  }
  w.available_ = true;
  if (sd_bus_message_enter_container(m, 'a', "(susso)") < 0) return 0;
  std::vector<std::pair<std::string, std::string>> found;
  for (;;) {
    const char *id = nullptr, *user = nullptr, *seat = nullptr, *path = nullptr;
    std::uint32_t uid = 0;
    // Zero marks the end of the array and a negative result a read error; either way the sessions
    // read so far are kept.
    if (sd_bus_message_read(m, "(susso)", &id, &uid, &user, &seat, &path) <= 0) break;
    if (id && path) found.emplace_back(id, path);
  }
  for (const auto& [id, path] : found) w.add(id, path);
  return 0;
}

int RemoteLoginWatch::onProperties(sd_bus_message* m, void* session, sd_bus_error*) {
  Session& s = *static_cast<Session*>(session);
  RemoteLoginWatch& w = *s.watch;
  s.call.reset();
  // No answer: a session gone already, or a logind that would not say.
  bool remote = false;
  // On an error or an unreadable reply the flag keeps its value.
  if (!sd_bus_message_is_method_error(m, nullptr) && readRemote(m, &remote)) s.remote = remote;
  w.update();
  return 0;
}

int RemoteLoginWatch::onSessionNew(sd_bus_message* m, void* self, sd_bus_error*) {
  RemoteLoginWatch& w = *static_cast<RemoteLoginWatch*>(self);
  const char *id = nullptr, *path = nullptr;
  if (sd_bus_message_read(m, "so", &id, &path) < 0 || !id || !path) return 0;
  // No update() here: the new entry can change the answer only once its properties arrive.
  w.add(id, path);
  return 0;
}

int RemoteLoginWatch::onSessionRemoved(sd_bus_message* m, void* self, sd_bus_error*) {
  RemoteLoginWatch& w = *static_cast<RemoteLoginWatch*>(self);
  const char *id = nullptr, *path = nullptr;
  if (sd_bus_message_read(m, "so", &id, &path) < 0 || !id) return 0;
  // An unknown id erases nothing. A question still out goes with its entry, so onProperties() is
  // not handed a dead one.
  w.sessions_.erase(id);
  w.update();
  return 0;
}

}  // namespace kr
