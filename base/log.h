#pragma once

#include <string_view>

namespace kr::log {

// A levelled log on standard error, one line a message, for people and for
// the journal. Warnings always go out; details only while the environment
// has KAVUNARURO_DEBUG=1. When standard error is the journal's own stream
// (JOURNAL_STREAM names its device and inode) each line starts with its
// syslog level, so the journal files it at the right priority.
bool detailsWanted();
void warning(std::string_view message);
// A failed call: "what: cause", the cause being strerror(-r) of the negative
// errno-style result that sd-bus, sd-event and the system calls return.
void warning(int r, std::string_view what);
void detail(std::string_view message);

}  // namespace kr::log
