#pragma once

#include <functional>
#include <map>
#include <string>

#include "linux/bus/bus.h"

namespace kr {

// Whether any media player on the session bus plays: every MPRIS player
// (a name under org.mpris.MediaPlayer2.) whose PlaybackStatus is "Playing".
// Followed with NameOwnerChanged and PropertiesChanged, never by polling;
// every question is asynchronous with a time limit, so a player that hangs
// holds up nothing, and one that answers with something other than a
// status does not count.
class MediaWatch {
 public:
  // Called on the loop with each change of the answer, never twice alike.
  using Report = std::function<void(bool playing)>;

  // `session` (attached to the loop) must outlive the watch. Its match
  // rules are added at once and removed with the watch.
  MediaWatch(sd_bus* session, Report report);
  MediaWatch(const MediaWatch&) = delete;
  MediaWatch& operator=(const MediaWatch&) = delete;
  ~MediaWatch();

  bool playing() const { return playing_; }

 private:
  // One player, by its well-known name. Its question in flight, if any, is
  // cancelled with it.
  struct Player {
    MediaWatch* watch = nullptr;
    std::string name;
    std::string unique;  // empty while its owner is being asked for
    bool playing = false;
    BusSlot call;
  };

  void add(const std::string& name, const std::string& unique);
  void askOwner(Player& p);
  void askStatus(Player& p);
  void update();

  static int onNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onNames(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onOwner(sd_bus_message* m, void* player, sd_bus_error* error);
  static int onStatus(sd_bus_message* m, void* player, sd_bus_error* error);

  sd_bus* bus_;
  Report report_;
  BusSlot owners_;
  BusSlot properties_;
  BusSlot names_;
  std::map<std::string, Player> players_;
  bool playing_ = false;
};

}  // namespace kr
