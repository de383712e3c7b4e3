/*
 * The constructor saves the variable's old value and the destructor puts it back, or unsets the
 * variable if it had none.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kr::test {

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
  // Only the pointer is kept, so the string must outlive this object.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kr::test
