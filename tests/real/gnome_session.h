#pragma once

// GNOME's own session manager, started headless on the harness's private
// session bus, and what it tells about inhibitions.
//
//   kr::test::GnomeSession gnome;          // gnome-session in builtin mode
//   gnome.up()                             // it owns org.gnome.SessionManager
//   kr::test::isInhibited(bus, 8)          // its IsInhibited(8); nullopt: no answer
//   kr::test::gnomeInhibitors(bus)         // app id, reason, flags of each inhibitor
//
// The session it runs has no component and starts nothing: its session file
// requires none and its autostart folder is empty. It needs no systemd user
// manager (--builtin) and no display.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"
#include "tests/support/bus_names.h"
#include "tests/support/real_service.h"

namespace kr::test {

inline constexpr const char* kGnomeSessionBinary = "/usr/libexec/gnome-session-binary";
inline constexpr const char* kGnomeSessionName = "org.gnome.SessionManager";
inline constexpr const char* kGnomeSessionPath = "/org/gnome/SessionManager";

struct GnomeInhibitor {
  std::string appId;
  std::string reason;
  std::uint32_t flags = 0;
  bool operator==(const GnomeInhibitor&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const GnomeInhibitor& i) {
  return os << "{" << i.appId << ", " << i.reason << ", " << i.flags << "}";
}

class GnomeSession {
 public:
  explicit GnomeSession(const std::string& name = "gnome-session")
      : files_(sessionFiles(name)),
        service_(name,
                 {kGnomeSessionBinary, "--builtin", "--session=kavunaruro-test",
                  "--autostart=" + (files_ / "autostart").string()},
                 {"XDG_CURRENT_DESKTOP=GNOME",
                  // Its own sessions first; its settings schemas come from the system.
                  "XDG_DATA_DIRS=" + (files_ / "data").string() + ":/usr/local/share:/usr/share",
                  // Settings in memory: no dconf service on this bus.
                  "GSETTINGS_BACKEND=memory"}),
        bus_(openSessionBus()) {}

  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  ~GnomeSession() {
    const pid_t pid = service_.pid();
    service_.stop();
    // Its session-management (ICE) socket is left behind when it is killed.
    std::error_code ignored;
    std::filesystem::remove("/tmp/.ICE-unix/" + std::to_string(pid), ignored);
  }

  bool up(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return waitForBusName(bus_.get(), kGnomeSessionName, timeout);
  }

  RealService& service() { return service_; }

 private:
  // A session that requires no component, and an empty autostart folder.
  static std::filesystem::path sessionFiles(const std::string& name) {
    const char* dir = std::getenv("KR_TEST_DIR");
    const std::filesystem::path files =
        std::filesystem::path(dir ? dir : "/tmp") / (name + "-files");
    const std::filesystem::path sessions = files / "data" / "gnome-session" / "sessions";
    std::filesystem::create_directories(sessions);
    std::filesystem::create_directories(files / "autostart");
    std::ofstream(sessions / "kavunaruro-test.session") << "[GNOME Session]\n"
                                                           "Name=KavunaRuro test\n"
                                                           "RequiredComponents=\n";
    return files;
  }

  std::filesystem::path files_;
  RealService service_;
  Bus bus_;
};

inline std::optional<bool> isInhibited(sd_bus* bus, std::uint32_t flags) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kGnomeSessionName, kGnomeSessionPath, kGnomeSessionName,
                         "IsInhibited", error.get(), &reply, "u", flags) < 0)
    return std::nullopt;
  const BusMessage owned(reply);
  int inhibited = 0;
  if (sd_bus_message_read(reply, "b", &inhibited) < 0) return std::nullopt;
  return inhibited != 0;
}

namespace detail {

inline std::optional<std::string> inhibitorString(sd_bus* bus, const std::string& path,
                                                  const char* method) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kGnomeSessionName, path.c_str(), "org.gnome.SessionManager.Inhibitor",
                         method, error.get(), &reply, "") < 0)
    return std::nullopt;
  const BusMessage owned(reply);
  const char* value = nullptr;
  if (sd_bus_message_read(reply, "s", &value) < 0 || !value) return std::nullopt;
  return std::string(value);
}

}  // namespace detail

// Each inhibitor that gnome-session lists, asked through its own object;
// nullopt when any answer is missing (one may leave while it is asked).
inline std::optional<std::vector<GnomeInhibitor>> gnomeInhibitors(sd_bus* bus) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kGnomeSessionName, kGnomeSessionPath, kGnomeSessionName,
                         "GetInhibitors", error.get(), &reply, "") < 0)
    return std::nullopt;
  const BusMessage owned(reply);
  std::vector<std::string> paths;
  if (sd_bus_message_enter_container(reply, 'a', "o") < 0) return std::nullopt;
  for (;;) {
    const char* path = nullptr;
    const int r = sd_bus_message_read(reply, "o", &path);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    paths.emplace_back(path);
  }
  std::vector<GnomeInhibitor> out;
  for (const std::string& path : paths) {
    GnomeInhibitor i;
    const auto appId = detail::inhibitorString(bus, path, "GetAppId");
    const auto reason = detail::inhibitorString(bus, path, "GetReason");
    if (!appId || !reason) return std::nullopt;
    i.appId = *appId;
    i.reason = *reason;
    BusError flagsError;
    sd_bus_message* flags = nullptr;
    if (sd_bus_call_method(bus, kGnomeSessionName, path.c_str(),
                           "org.gnome.SessionManager.Inhibitor", "GetFlags", flagsError.get(),
                           &flags, "") < 0)
      return std::nullopt;
    const BusMessage ownedFlags(flags);
    if (sd_bus_message_read(flags, "u", &i.flags) < 0) return std::nullopt;
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace kr::test
