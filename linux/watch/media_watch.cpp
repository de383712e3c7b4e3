#include "linux/watch/media_watch.h"

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "linux/bus/services.h"

namespace kr {
namespace {

constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

constexpr const char* kPropertiesRule =
    "type='signal',path='/org/mpris/MediaPlayer2',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',arg0='org.mpris.MediaPlayer2.Player'";
constexpr char kFollowPlayers[] = "cannot follow the media players that come and go";
constexpr char kFollowPlayback[] = "cannot follow what the media players play";

// The namespace rule also matches org.mpris.MediaPlayer2 itself, which is
// no player.
bool isPlayerName(std::string_view name) {
  return name.size() > kPrefix.size() && name.substr(0, kPrefix.size()) == kPrefix;
}

// Reads a variant that should hold PlaybackStatus: playing only for the
// string "Playing"; any other type counts as not playing. False when the
// message itself cannot be read on.
bool readStatus(sd_bus_message* m, bool* playing) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents) return false;
  if (std::strcmp(contents, "s") != 0) {
    *playing = false;
    return sd_bus_message_skip(m, "v") >= 0;
  }
  const char* status = nullptr;
  if (sd_bus_message_read(m, "v", "s", &status) < 0 || !status) return false;
  *playing = std::strcmp(status, "Playing") == 0;
  return true;
}

BusMessage methodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                      const char* member) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus, &m, destination, path, interface, member) < 0)
    return nullptr;
  return BusMessage(m);
}

}  // namespace

MediaWatch::MediaWatch(sd_bus* session, Report report) : bus_(session), report_(std::move(report)) {
  if (!bus_) return;
  sd_bus_slot* slot = nullptr;
  // The rules go to the bus before the list is asked for: a player that
  // comes or changes after the list was made is heard of.
  owners_ = subscribe<kFollowPlayers>(
      bus_, nameOwnerChangedRule("org.mpris.MediaPlayer2", true).c_str(), onNameOwnerChanged, this);
  properties_ = subscribe<kFollowPlayback>(bus_, kPropertiesRule, onPropertiesChanged, this);
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &raw, kBusDaemon.destination, kBusDaemon.path,
                                         kBusDaemon.interface, "ListNames");
  const BusMessage m(raw);
  if (r >= 0) r = sd_bus_call_async(bus_, &slot, m.get(), onNames, this, kCallTimeoutUsec);
  if (r < 0)
    log::warning(r, "cannot list the media players");
  else
    names_.reset(slot);
}

MediaWatch::~MediaWatch() = default;

void MediaWatch::add(const std::string& name, const std::string& unique) {
  // A new owner replaces the old one, and its question in flight with it.
  players_.erase(name);
  Player& p = players_[name];
  p.watch = this;
  p.name = name;
  p.unique = unique;
  if (unique.empty())
    askOwner(p);
  else
    askStatus(p);
}

void MediaWatch::askOwner(Player& p) {
  const BusMessage m = newDaemonCall(bus_, "GetNameOwner", p.name.c_str());
  sd_bus_slot* slot = nullptr;
  if (m && sd_bus_call_async(bus_, &slot, m.get(), onOwner, &p, kCallTimeoutUsec) >= 0)
    p.call.reset(slot);
}

void MediaWatch::askStatus(Player& p) {
  // Asked of the connection that owns the name now, whose signals are the
  // ones taken up.
  const BusMessage m =
      methodCall(bus_, p.unique.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get");
  sd_bus_slot* slot = nullptr;
  if (m && sd_bus_message_append(m.get(), "ss", kPlayer, "PlaybackStatus") >= 0 &&
      sd_bus_call_async(bus_, &slot, m.get(), onStatus, &p, kCallTimeoutUsec) >= 0)
    p.call.reset(slot);
}

void MediaWatch::update() {
  bool any = false;
  for (const auto& [name, p] : players_) any |= p.playing;
  if (any == playing_) return;
  playing_ = any;
  if (report_) report_(any);
}

int MediaWatch::onNames(sd_bus_message* m, void* self, sd_bus_error*) {
  MediaWatch& w = *static_cast<MediaWatch*>(self);
  w.names_.reset();
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  if (sd_bus_message_enter_container(m, 'a', "s") < 0) return 0;
  std::vector<std::string> found;
  const char* name = nullptr;
  while (sd_bus_message_read(m, "s", &name) > 0) {
    if (name && isPlayerName(name)) found.emplace_back(name);
  }
  // A name already heard of through NameOwnerChanged is known better.
  for (const std::string& n : found)
    if (!w.players_.contains(n)) w.add(n, {});
  return 0;
}

int MediaWatch::onOwner(sd_bus_message* m, void* player, sd_bus_error*) {
  Player& p = *static_cast<Player*>(player);
  MediaWatch& w = *p.watch;
  p.call.reset();
  const char* owner = nullptr;
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0 ||
      !owner || !*owner) {
    // Gone already, or the bus would not say: only NameOwnerChanged brings
    // it back.
    const std::string name = p.name;  // p goes with its entry
    w.players_.erase(name);
    w.update();
    return 0;
  }
  p.unique = owner;
  w.askStatus(p);
  return 0;
}

int MediaWatch::onStatus(sd_bus_message* m, void* player, sd_bus_error*) {
  Player& p = *static_cast<Player*>(player);
  MediaWatch& w = *p.watch;
  p.call.reset();
  // No answer in time: the player stays as its signals say.
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  bool playing = false;
  if (!readStatus(m, &playing)) playing = false;
  p.playing = playing;
  w.update();
  return 0;
}

int MediaWatch::onNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  MediaWatch& w = *static_cast<MediaWatch*>(self);
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name || !isPlayerName(name))
    return 0;
  if (after && *after)
    w.add(name, after);
  else
    w.players_.erase(name);
  w.update();
  return 0;
}

int MediaWatch::onPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  MediaWatch& w = *static_cast<MediaWatch*>(self);
  const char* sender = sd_bus_message_get_sender(m);
  const char* interface = nullptr;
  if (!sender || sd_bus_message_read(m, "s", &interface) < 0 || !interface ||
      std::strcmp(interface, kPlayer) != 0)
    return 0;
  std::vector<Player*> from;
  for (auto& [name, p] : w.players_)
    if (p.unique == sender) from.push_back(&p);
  if (from.empty()) return 0;

  // Read whole before anything is taken up: a message that cannot be read
  // changes nothing.
  bool changed = false;
  bool playing = false;
  bool invalidated = false;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  for (;;) {
    const int r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r < 0) return 0;
    if (r == 0) break;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || !key) return 0;
    if (std::strcmp(key, "PlaybackStatus") == 0) {
      if (!readStatus(m, &playing)) return 0;
      changed = true;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return 0;
    }
    if (sd_bus_message_exit_container(m) < 0) return 0;
  }
  if (sd_bus_message_exit_container(m) < 0) return 0;
  if (sd_bus_message_enter_container(m, 'a', "s") >= 0) {
    const char* key = nullptr;
    while (sd_bus_message_read(m, "s", &key) > 0)
      invalidated |= key && std::strcmp(key, "PlaybackStatus") == 0;
  }

  for (Player* p : from) {
    if (changed) p->playing = playing;
    if (invalidated && !p->call) w.askStatus(*p);
  }
  w.update();
  return 0;
}

}  // namespace kr
