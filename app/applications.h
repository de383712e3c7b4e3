#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kr {

// An application that can keep the machine awake while it runs: a desktop
// entry, with whether a process of it runs now.
struct KnownApplication {
  std::string id;    // the entry's file name without ".desktop", e.g. "org.videolan.VLC"
  std::string name;  // its Name[ja], else its Name
  bool running = false;

  bool operator==(const KnownApplication&) const = default;
};

// The ids stored in the whileApps setting ("a,b,c"): empty items and
// surrounding blanks are dropped, duplicates kept once, in their order. At
// most kMaxListedApplications ids are taken; the rest of a runaway line is
// ignored.
inline constexpr std::size_t kMaxListedApplications = 256;
std::vector<std::string> parseApplicationIds(std::string_view stored);
// The setting's text for a list of ids.
std::string joinApplicationIds(const std::vector<std::string>& ids);

}  // namespace kr
