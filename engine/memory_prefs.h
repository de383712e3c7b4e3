#pragma once

#include <optional>
#include <string_view>

#include "engine/prefs.h"

namespace kr {

// A store that lives in memory only: what the application falls back to when
// the user has no home folder to keep the preferences file in.
class MemoryPrefs final : public Prefs {
 protected:
  std::optional<Value> stored(std::string_view key) const override {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void write(std::string_view key, Value value) override {
    values_.insert_or_assign(std::string(key), value);
  }

 private:
  Dictionary values_;
};

}  // namespace kr
