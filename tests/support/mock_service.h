#pragma once

// MockService: a python3-dbusmock double of a desktop service on the
// harness's private buses (run the test with HARNESS --buses).
//
//   using kr::test::MockService;
//   MockService logind("org.freedesktop.login1", kr::test::mockTemplate("logind.py"),
//                      MockService::Bus::system);
//   MockService notify("org.freedesktop.Notifications", "notification_daemon",
//                      MockService::Bus::session, R"({"capabilities": "body"})");
//   ASSERT_TRUE(logind.ready());   // the name was owned within 20 s
//   logind.bus();                  // a connection of the test's own to that bus,
//                                  // e.g. to call the mock's test methods
//   logind.stop();                 // ends the mock; true once its name is gone
//   logind.restart();              // stop() + start again; true once owned again
//   logind.process();              // the ChildProcess (pid(), kill(), wait())
//
// The template is a stock dbusmock template name or a path to one of ours
// (mockTemplate("x.py") = <source>/tests/mocks/x.py). busName must be the
// name the template claims. The mock runs as
//   /usr/bin/python3 -m dbusmock --session|--system --template T [-p JSON]
// with its call log in $KR_TEST_DIR/mock-<busName>.log. The destructor
// ends it. Links against libsystemd (any kr_desktop-linked test has it).

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "linux/bus/bus.h"
#include "tests/support/bus_names.h"
#include "tests/support/child_process.h"

namespace kr::test {

inline constexpr std::chrono::milliseconds kMockStartTimeout = std::chrono::seconds(20);

#ifdef KR_SOURCE_DIR
inline std::string mockTemplate(const std::string& file) {
  return std::string(KR_SOURCE_DIR) + "/tests/mocks/" + file;
}
#endif

class MockService {
 public:
  enum class Bus { session, system };

  MockService(std::string busName, std::string templ, Bus which = Bus::session,
              std::string parametersJson = {})
      : name_(std::move(busName)),
        template_(std::move(templ)),
        which_(which),
        parameters_(std::move(parametersJson)) {
    sd_bus* b = nullptr;
    if ((which_ == Bus::system ? sd_bus_open_system(&b) : sd_bus_open_user(&b)) >= 0) bus_.reset(b);
    start();
  }
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;

  bool ready() const { return ready_; }
  sd_bus* bus() const { return bus_.get(); }
  const std::string& name() const { return name_; }
  ChildProcess& process() { return process_; }

  bool stop() {
    process_.stop();
    ready_ = false;
    return waitForBusNameGone(bus_.get(), name_, kMockStartTimeout);
  }

  bool restart() {
    stop();
    start();
    return ready_;
  }

 private:
  void start() {
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-m",     "dbusmock", which_ == Bus::system ? "--system" : "--session",
        "--template",       template_};
    if (!parameters_.empty()) {
      argv.push_back("-p");
      argv.push_back(parameters_);
    }
    if (const char* dir = std::getenv("KR_TEST_DIR")) {
      argv.push_back("-l");
      argv.push_back(std::string(dir) + "/mock-" + name_ + ".log");
    }
    process_ = ChildProcess(argv);
    ready_ = process_.pid() > 0 && waitForBusName(bus_.get(), name_, kMockStartTimeout);
  }

  std::string name_;
  std::string template_;
  Bus which_;
  std::string parameters_;
  kr::Bus bus_;
  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace kr::test
