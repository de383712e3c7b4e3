#pragma once

#include <string_view>

namespace kr::log {

// A levelled log on standard error, one line a message, for people and for
// the journal. Warnings always go out; details only while the environment
// has KAVUNARURO_DEBUG=1. Under systemd (JOURNAL_STREAM set) each line starts
// with its syslog level, so the journal files it at the right priority.
bool detailsWanted();
void warning(std::string_view message);
void detail(std::string_view message);

}  // namespace kr::log
