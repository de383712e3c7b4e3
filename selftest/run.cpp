#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "engine/core.h"
#include "selftest/groups.h"
#include "selftest/selftest.h"
#include "services/power.h"

namespace kr::SelfTest {

namespace {

// The isolated stores live in the application's own identifier space.
constexpr std::string_view kSuitePrefix = "org.kavunaruro.KavunaRuro.selftest.";

// A preferences store that exists only for the run, with the engine over it.
struct Isolated {
  std::string suite;
  std::unique_ptr<Prefs> store;
  std::unique_ptr<Core> engine;
};

// The stores opened so far; each is removed by its own name, newest first.
class Stores {
 public:
  explicit Stores(Platform& platform) : platform_(platform) {}
  Stores(const Stores&) = delete;
  Stores& operator=(const Stores&) = delete;
  ~Stores() { removeAll(); }

  // Opens the suite and builds an engine of the given name over it; null when
  // the platform cannot open the store.
  Core* open(std::string suite, std::string engineName) {
    std::unique_ptr<Prefs> store = platform_.openSuite(suite);
    if (!store) {
      std::cerr << "kavunaruro --selftest: cannot open the preferences store " << suite << '\n';
      return nullptr;
    }
    auto engine =
        std::make_unique<Core>(*store, platform_.assertions, nullptr, std::move(engineName));
    Core* raw = engine.get();
    opened_.push_back({std::move(suite), std::move(store), std::move(engine)});
    return raw;
  }

  void removeAll() {
    while (!opened_.empty()) {
      Isolated& last = opened_.back();
      // Engines are done with by now, and go before the store they read.
      last.engine.reset();
      platform_.removeSuite(last.suite);
      opened_.pop_back();
    }
  }

 private:
  Platform& platform_;
  std::vector<Isolated> opened_;
};

}  // namespace

bool run(Platform& platform, std::ostream& out) {
  sessionChecks(out);
  if (!textChecks(out)) {
    std::cerr << "kavunaruro --selftest: no time zone Asia/Tokyo in the zone database\n";
    ok = false;
    return false;
  }
  batteryRuleChecks(out);
  powerInformation(out, Power::read());
  othersChecks(out);

  const std::string base = std::string(kSuitePrefix) + std::to_string(::getpid());
  Stores stores(platform);
  // Without its store a group cannot run; what was opened is still removed
  // (by ~Stores), and no summary is printed.
  Core* a = stores.open(base, "KavunaRuro selftest");
  if (!a) {
    ok = false;
    return false;
  }
  engineAChecks(out, *a);

  Core* b = stores.open(base + ".2", "KavunaRuro selftest 2");
  if (!b) {
    ok = false;
    return false;
  }
  engineBChecks(out, *b);
  engineAAgainChecks(out, *a);

  Core* c = stores.open(base + ".3", "KavunaRuro selftest 3");
  if (!c) {
    ok = false;
    return false;
  }
  engineCChecks(out, *c);

  artworkChecks(out, platform.painting);

  out << (ok ? "自己テスト OK" : "自己テスト ✗ あり") << '\n' << std::flush;
  stores.removeAll();
  return ok;
}

}  // namespace kr::SelfTest
