#pragma once

// The control interface of the running copy, as its server and every client
// address it: served on the application's own name on the session bus, which
// only the copy that runs owns.

#include "linux/bus/services.h"

namespace kr {

inline constexpr const char* kApplicationBusName = "org.kavunaruro.KavunaRuro";
inline constexpr BusService kControl{kApplicationBusName, "/org/kavunaruro/KavunaRuro",
                                     "org.kavunaruro.KavunaRuro1"};

// The signal that tells a caller (addressed to it alone) that a stop by hand
// has set its hold aside: (u cookie). The hold keeps nothing awake from then
// on, and its caller should not hold by itself either.
inline constexpr const char* kControlSetAsideSignal = "HoldSetAside";

// The interface's own errors.
// A session without an end cannot be extended.
inline constexpr const char* kControlNoEndError = "org.kavunaruro.KavunaRuro1.Error.NoEnd";
// What HoldWhileProcess answers for a pidfd whose process has ended.
inline constexpr const char* kControlNoProcessError =
    "org.kavunaruro.KavunaRuro1.Error.NoSuchProcess";

}  // namespace kr
