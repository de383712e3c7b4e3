#include "linux/inhibit/own_inhibitions.h"

#include <optional>
#include <string>

#include "base/log.h"
#include "engine/file_prefs.h"

namespace kr {
namespace {

// The name the desktops list the inhibitions under, as for the tray's own.
constexpr const char* kAssertionName = "KavunaRuro";
// As the tray's periodic check: grants confirmed, refused kinds asked again.
constexpr std::uint64_t kCheckIntervalUsec = 10'000'000;
constexpr std::uint64_t kCheckAccuracyUsec = 3'000'000;

// The `display` setting of the standard store; on when it cannot be read,
// as the tray's default is.
bool displaySetting() {
  std::optional<FilePrefs> store =
      FilePrefs::open(FilePrefs::defaultDir(), std::string(FilePrefs::kAppDomain));
  if (!store) return true;
  store->registerDefaults({{"display", true}});
  return store->boolForKey("display");
}

}  // namespace

OwnInhibitions::OwnInhibitions(sd_event* loop, sd_bus* session)
    : loop_(loop),
      system_(loop,
              [this](sd_bus* bus) {
                assertions_.setSystemBus(bus);
                apply();
              }),
      // A grant that arrives late, or one that was lost, is taken up (or
      // asked for again) by the next look at what is wanted.
      assertions_(session, system_.get(), {.changed = [this] { apply(); }}),
      keeper_(kAssertionName, assertions_) {}

OwnInhibitions::~OwnInhibitions() {
  checks_.reset();
  keeper_.set(false, false);
}

void OwnInhibitions::hold() {
  if (wanted_) return;
  wanted_ = true;
  display_ = displaySetting();
  apply();
  checks_ = std::make_unique<PeriodicTimer>(
      loop_, kCheckIntervalUsec, kCheckAccuracyUsec, [this] { check(); },
      [](int r) { log::warning(r, "cannot schedule the checks of the inhibitions held"); });
}

void OwnInhibitions::release() {
  if (!wanted_) return;
  wanted_ = false;
  checks_.reset();
  apply();
}

void OwnInhibitions::apply() { keeper_.set(wanted_, wanted_ && display_); }

void OwnInhibitions::check() {
  keeper_.confirm();
  apply();
}

}  // namespace kr
