#pragma once

// A fixture owning the test's bus connections and the doubles it started.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "linux/bus.h"
#include "tests/support/inhibition_doubles.h"

namespace kr::test {

// One double a case starts, with its parameters ("" for none).
struct Present {
  const InhibitionDouble* service;
  const char* parameters = "";
};

// Names parameterised cases after their `label`.
template <class Case>
std::string caseLabel(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

class DoublesFixture {
 protected:
  // Starts the double; null when it did not come up.
  MockService* start(const InhibitionDouble& d, const std::string& parameters = {}) {
    mocks_.push_back(startDouble(d, parameters));
    return mocks_.back()->ready() ? mocks_.back().get() : nullptr;
  }

  MockService* running(const InhibitionDouble& d) {
    for (auto& m : mocks_)
      if (m->name() == d.busName) return m.get();
    return nullptr;
  }

  const std::vector<std::unique_ptr<MockService>>& mocks() const { return mocks_; }

  kr::Bus session_ = kr::openSessionBus();
  kr::Bus system_ = kr::openSystemBus();

 private:
  std::vector<std::unique_ptr<MockService>> mocks_;
};

}  // namespace kr::test
