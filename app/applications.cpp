/*
 * Converts between a comma-separated setting and a list of ids. Reading trims, filters and drops
 * repeats, while writing only joins, so a list survives the round trip unchanged only if its ids
 * would pass those filters and hold no comma.
 */
#include "app/applications.h"

#include <algorithm>

namespace kr {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> parseApplicationIds(std::string_view stored) {
  std::vector<std::string> ids;
  // Only accepted ids count towards the limit; skipped items use none of it.
  while (!stored.empty() && ids.size() < kMaxListedApplications) {
    const std::size_t comma = stored.find(',');
    const std::string_view item = trimmed(stored.substr(0, comma));
    // Empty after the last item, which ends the loop.
    stored = comma == std::string_view::npos ? std::string_view() : stored.substr(comma + 1);
    // An id is a file name: it never holds a slash, and "." or ".." name no entry.
    if (item.empty() || item == "." || item == ".." || item.find('/') != std::string_view::npos ||
        item.find('\0') != std::string_view::npos)
      continue;
    if (std::find(ids.begin(), ids.end(), item) == ids.end()) ids.emplace_back(item);
  }
  return ids;
}

std::string joinApplicationIds(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

}  // namespace kr
