#pragma once

// A fixture owning the test's bus connections and the doubles it started.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-event.h>

#include "linux/bus/bus.h"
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

// The fixture's buses attached to a loop of the test's own, as the self-test
// attaches its buses, for WaitingAssertions.
class WaitingFixture : public DoublesFixture {
 protected:
  WaitingFixture() {
    sd_event* raw = nullptr;
    if (sd_event_new(&raw) < 0) {
      ADD_FAILURE() << "no event loop";
      return;
    }
    loop_.reset(raw);
    for (sd_bus* bus : {session_.get(), system_.get()})
      if (bus && sd_bus_attach_event(bus, raw, SD_EVENT_PRIORITY_NORMAL) < 0)
        ADD_FAILURE() << "a bus cannot be attached to the loop";
  }
  ~WaitingFixture() {
    for (sd_bus* bus : {session_.get(), system_.get()})
      if (bus) sd_bus_detach_event(bus);
  }
  WaitingFixture(const WaitingFixture&) = delete;
  WaitingFixture& operator=(const WaitingFixture&) = delete;

  sd_event* loop() const { return loop_.get(); }

 private:
  kr::EventLoop loop_;
};

// Whether `done` holds within a few seconds, asked again and again. A
// release is sent without waiting for its answer: another connection's
// question may reach the service before it.
inline bool soon(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether `mock` holds nothing, soon.
inline bool holdsNothingSoon(const MockService& mock) {
  return soon([&mock] {
    const auto held = grants(mock);
    return held && held->empty();
  });
}

}  // namespace kr::test
