#pragma once

namespace kr {

// `kavunaruro --others [--json]`: asks the desktop's services and logind
// itself what other programs hold to keep the machine awake, and prints one
// tab-separated line per hold (kind, program, reason, service), or a JSON
// array of objects with those keys. Needs no running copy, and leaves out
// what any copy holds. The exit status: 0, also when nothing is held; 1
// when neither a session nor a system bus can be reached, or the answer
// cannot be written.
int runOthersCommand(bool json);

}  // namespace kr
