#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/dir.h"
#include "base/fd.h"
#include "services/power.h"

namespace kr {

// Reads the power supplies under a class folder of sysfs again and again, by
// the rules of Power::read, at a fraction of the cost: the folder stays open,
// and so does every attribute whose value can change. Sysfs builds an
// attribute's value anew at each read from its start, so while the folder
// lists the same entries a read is one listing plus one pread() per attribute
// the rules look at. When an entry comes, goes or is replaced, or a kept
// attribute cannot be read (the device behind it was removed), everything is
// opened and read afresh within the same read.
class PowerSupplies {
 public:
  explicit PowerSupplies(std::filesystem::path root = kPowerSupplyClass);

  // Never fails: a folder that cannot be read has no supplies.
  Power read();

 private:
  // An entry of the folder. Its inode tells a device registered anew under
  // the same name from the one whose attributes are kept.
  struct Entry {
    ino_t inode = 0;
    std::string name;
    bool operator==(const Entry&) const = default;
  };

  // A supply the rules count, with the attributes that can change kept open;
  // those it lacks (or that are no regular files) stay closed. Its type and
  // scope never change while the device exists.
  struct Supply {
    bool external = false;  // a charger; else a battery
    Fd online;              // a charger's
    Fd present;             // the rest: a battery's
    Fd energyNow;
    Fd energyFull;
    Fd chargeNow;
    Fd chargeFull;
    Fd capacity;
  };

  struct Reading {
    Power power;
    bool failed = false;  // a kept attribute could not be read
  };

  // Lists the folder into listing_, sorted by name.
  void list();
  // Opens the supplies of listing_ afresh.
  void rebuild();
  // The rules over the kept attributes.
  Reading evaluate() const;

  std::filesystem::path root_;
  Dir folder_;
  std::vector<Entry> listing_;    // this read's, its buffers reused
  std::vector<Entry> kept_;       // the listing supplies_ was built from
  std::vector<Supply> supplies_;  // by name
};

}  // namespace kr
