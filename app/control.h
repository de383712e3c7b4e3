#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/automatic.h"
#include "app/hold_reason.h"
#include "base/time.h"
#include "engine/enums.h"
#include "engine/session.h"

namespace kr {

// What a remote caller sees of the application.
struct ControlState {
  Look look = Look::asleep;
  bool failed = false;    // a session runs without its system assertion
  std::string text;       // the state text of the menu's first row
  Instant end = 0;        // the session's end; 0 without a session or without end
  bool display = false;   // the display preference
  std::string automatic;  // what keeps the automatic session; empty otherwise

  bool operator==(const ControlState&) const = default;
};

enum class ControlResult {
  ok,
  noEnd,    // extending needs a session with an end
  invalid,  // an argument out of range; nothing changed
};

// The longest length a caller may ask for: as far as a session's end may lie
// ahead of now.
inline constexpr std::int64_t kMaxControlMinutes = kMaxSessionMinutes;

// Session control from outside the tray menu. Each operation does what the
// menu row of the same meaning does; the arguments come from other processes,
// so they are checked here before anything changes.
class Control {
 public:
  virtual ~Control() = default;

  virtual ControlState state() = 0;

  // A length in minutes; 0 starts a session without end.
  ControlResult start(double minutes);
  // A session of the default length, as the start row starts one.
  ControlResult startDefault();
  // A session until `instant` (seconds since the epoch), which must lie after `now`.
  ControlResult startUntil(double instant, Instant now);
  ControlResult stop();
  ControlResult toggle();
  // Moves the running session's end on by a length of minutes; the engine
  // stops it at kMaxSessionMinutes after now.
  ControlResult extend(double minutes);
  ControlResult setDisplay(bool on);

  // Another process holds the machine awake (a source of automatic
  // sessions) until the hold ends. `why` names it and must pass
  // validHoldReason; the key is never reused while the hold lasts.
  virtual void holdBegan(SourceKey key, const std::string& why);
  virtual void holdEnded(SourceKey key);
  // Whether a stop by hand has set the hold aside: it keeps nothing awake
  // for the rest of its life.
  virtual bool holdSetAside(SourceKey key);

 protected:
  // Called with checked arguments only. minutes: absent for no end.
  virtual void doStart(std::optional<std::int64_t> minutes) = 0;
  virtual void doStartDefault() = 0;
  virtual void doStartUntil(Instant end) = 0;
  virtual void doStop() = 0;
  virtual void doToggle() = 0;
  virtual void doExtend(std::int64_t minutes) = 0;
  virtual void doSetDisplay(bool on) = 0;
};

// A whole number of minutes from 0 to kMaxControlMinutes, or nothing.
std::optional<std::int64_t> wholeMinutes(double minutes);

}  // namespace kr

namespace kr {

// The state as one JSON object with the interface's property names:
// {"Look":"system","Failed":false,"Text":"…","End":1800003600,"Display":true,"Automatic":""}
std::string controlJson(const ControlState& state);

// `text` as a JSON string, quotes included; UTF-8 passes through.
std::string jsonString(std::string_view text);

}  // namespace kr
