#pragma once

// An in-process stand-in for the desktop's assertion service. It grants or
// refuses like the real one and remembers every call, so tests can see what
// is held and how often the service was asked.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/assertion_service.h"

namespace kr::test {

class AssertionDouble final : public AssertionService {
 public:
  struct Held {
    std::uint32_t id;
    std::string type;
    std::string name;
  };

  std::uint32_t create(std::string_view type, std::string_view name) override {
    ++creates;
    calls.push_back("create " + std::string(type));
    if (refuseAll || refusedTypes.contains(std::string(type))) return 0;
    if (unansweredTypes.contains(std::string(type))) return 0;
    for (const auto& h : held) {
      if (h.type == type && h.name == name) ++duplicates;
    }
    const std::uint32_t id = nextId++;
    held.push_back({id, std::string(type), std::string(name)});
    return id;
  }

  void release(std::uint32_t id) override {
    ++releases;
    const auto it =
        std::find_if(held.begin(), held.end(), [id](const Held& h) { return h.id == id; });
    if (it == held.end()) {
      ++strayReleases;
      calls.push_back("release ?");
      return;
    }
    calls.push_back("release " + it->type);
    held.erase(it);
  }

  bool holds(std::uint32_t id) const override {
    return std::any_of(held.begin(), held.end(), [id](const Held& h) { return h.id == id; });
  }

  std::vector<std::string> mine() override {
    std::vector<std::string> types;
    for (const auto& h : held) types.push_back(h.type);
    return types;
  }

  bool asking(std::string_view type, std::string_view) const override {
    return unansweredTypes.contains(type);
  }

  int platformCalls() const { return creates + releases; }

  bool refuseAll = false;
  std::set<std::string, std::less<>> refusedTypes;
  // Asked for, not answered yet (a background service): creation returns 0
  // and asking() is true until the type is taken out again.
  std::set<std::string, std::less<>> unansweredTypes;

  std::vector<Held> held;
  std::vector<std::string> calls;
  int creates = 0;
  int releases = 0;
  int duplicates = 0;     // a type created again while the same name held it
  int strayReleases = 0;  // releases of identifiers that were not held

 private:
  std::uint32_t nextId = 7;
};

}  // namespace kr::test
