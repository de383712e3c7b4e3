#pragma once

// The forms a check's detail takes.

#include <cstdint>
#include <string>
#include <vector>

namespace kr::SelfTest {

// A duration in its shortest round-trip decimal form with at least one
// fractional digit, then "秒": 60 -> "60.0秒", 75.25 -> "75.25秒".
std::string seconds(double value);

// The duration truncated toward zero, then "秒": 899.9 -> "899秒".
std::string wholeSeconds(double value);

// Assertion types joined with "," and no spaces.
std::string types(const std::vector<std::string>& held);

// Three pixel counts joined with "・", then "画素".
std::string pixels(std::int64_t a, std::int64_t s, std::int64_t d);

}  // namespace kr::SelfTest
