#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <date/date.h>

namespace kr {

// Sets or clears an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Seconds since the epoch of a UTC date and time.
inline double utc(int y, unsigned m, unsigned d, int h, int mi, int s = 0) {
  using namespace std::chrono;
  const date::sys_seconds t =
      date::sys_days(date::year(y) / date::month(m) / date::day(d)) + hours(h) + minutes(mi) + seconds(s);
  return static_cast<double>(t.time_since_epoch().count());
}

}  // namespace kr
