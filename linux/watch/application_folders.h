#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-event.h>

#include "base/fd.h"
#include "linux/bus/bus.h"
#include "services/application_catalogue.h"

namespace kr {

// Keeps the catalogue of installed applications current for the loop: read
// in shares, one a turn at idle priority, so that the loop answers its bus
// between them however many entries there are; and read again when an
// applications folder changes, followed with inotify.
//
// Nothing is read or watched until keep() is first called; from then on the
// catalogue is kept for the life of the object. A folder's changes wake the
// loop only when files are installed or removed there.
class ApplicationFolders {
 public:
  // Called on the loop each time a reading is complete, in a turn of its own.
  using Read = std::function<void()>;

  // `loop` must outlive the object.
  ApplicationFolders(sd_event* loop, Read read);
  ApplicationFolders(const ApplicationFolders&) = delete;
  ApplicationFolders& operator=(const ApplicationFolders&) = delete;
  ~ApplicationFolders();

  // Starts keeping the catalogue, unless it is kept already. The first
  // reading gets a larger share at once: a usual catalogue is then complete
  // on return, and `read` is not called for it.
  void keep();
  bool kept() const { return kept_; }
  // Whether a reading is complete; until then catalogue() is empty.
  bool ready() const { return ready_; }
  // The last complete reading.
  const ApplicationCatalogue& catalogue() const { return catalogue_; }

 private:
  // Begins a reading, and a new set of watches that follows the folders
  // from before its first look at them.
  void begin();
  // Reads a share; true when the reading is complete.
  bool share(std::size_t budget);
  void watchEntered();
  void watch(const std::filesystem::path& folder, std::optional<std::string> only);
  void changed();
  bool drain();
  void unwatched(int r, const char* what);
  static int onStep(sd_event_source* s, void* self);
  static int onChange(sd_event_source* s, int fd, std::uint32_t revents, void* self);

  sd_event* loop_;
  Read read_;
  bool kept_ = false;
  bool ready_ = false;
  ApplicationCatalogue catalogue_;
  std::optional<CatalogueReading> reading_;
  // A folder changed during the reading under way: another follows it.
  bool again_ = false;
  // A reading completed in the last share: told at the next turn, so that
  // what it sets off does not lengthen that one.
  bool toTell_ = false;
  EventSource step_;
  Fd inotify_;
  EventSource changes_;
  // Watches on the parent of a folder that is missing: only that name counts.
  std::map<int, std::string> parents_;
  // A watch that failed is told once.
  bool warned_ = false;
};

}  // namespace kr
