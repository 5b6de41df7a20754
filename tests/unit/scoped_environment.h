#pragma once

// Sets an environment variable for one test and puts back what was there,
// also when an assertion ends the test early.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

class ScopedEnvironment {
  public:
    // nullopt: the variable is unset while the object lives.
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        Set(value);
    }
    ~ScopedEnvironment() { Set(old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
        // The C library reads TZ only when asked to.
        ::tzset();
    }
    const char* name_;
    std::optional<std::string> old_;
};
