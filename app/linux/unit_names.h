#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr {

// The application ID in the name of a systemd unit that runs an application:
// app[-<launcher>]-<ID>[@<random>].service, app[-<launcher>]-<ID>-<random>.scope
// (app-flatpak-<ID>-<n>.scope among them), with systemd's \xNN escapes
// undone. Nothing for any other unit.
std::optional<std::string> applicationIdOfUnit(std::string_view unit);

}  // namespace kr
