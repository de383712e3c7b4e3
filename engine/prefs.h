#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kr {

// A per-user key-value store. A read sees the value last written (persistent),
// else the default registered in this process (memory only), else zero.
// Values keep their type; reads convert between bool, integer and double. A
// text value is none of these: a typed read of it sees the registered default.
class Prefs {
 public:
  using Value = std::variant<bool, std::int64_t, double, std::string>;
  using Dictionary = std::map<std::string, Value, std::less<>>;

  virtual ~Prefs() = default;

  // Reads made while a ReadBatch lives may be answered from what the store
  // saw at the batch's first read: one look at the disk for a burst of reads
  // that belong together (one periodic check of the application, say).
  // Writes are always made against the current file.
  class ReadBatch {
   public:
    explicit ReadBatch(Prefs& prefs) : prefs_(prefs) { ++prefs_.batchDepth_; }
    ~ReadBatch() {
      if (--prefs_.batchDepth_ == 0) prefs_.batchEnded();
    }
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

   private:
    Prefs& prefs_;
  };

  // Registered defaults are never written out.
  void registerDefaults(const Dictionary& defaults);

  bool boolForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  // A text value as stored; a typed one in the words the file would hold.
  std::string stringForKey(std::string_view key) const;

  void setBool(std::string_view key, bool value) { write(key, value); }
  void setInteger(std::string_view key, std::int64_t value) { write(key, value); }
  void setDouble(std::string_view key, double value) { write(key, value); }
  void setString(std::string_view key, std::string value) { write(key, std::move(value)); }
  // Stores several values at once: one persistent write where the store can.
  void setValues(const Dictionary& values) { writeMany(values); }
  // Stores values at once for this process (the very next read returns them)
  // but makes them persistent only with the next persistent write or flush():
  // for figures that change often, where losing the latest changes in a crash
  // costs less than a disk write each time.
  void setValuesDeferred(const Dictionary& values) { writeDeferred(values); }
  // Makes every deferred value persistent. False when that failed: the values
  // stay in memory and go out with the next write that succeeds.
  bool flush() { return persistDeferred(); }

  // Counts the changes by other writers that reads have taken up, so that a
  // reader can tell a value it shows may be out of date. A store no one
  // else writes stays at 0.
  virtual std::uint64_t outsideChanges() const { return 0; }

 protected:
  bool inReadBatch() const { return batchDepth_ > 0; }
  virtual void batchEnded() {}

  // The persistent value of key, if one was written.
  virtual std::optional<Value> stored(std::string_view key) const = 0;
  // Stores value persistently; the very next read returns it.
  virtual void write(std::string_view key, Value value) = 0;
  virtual void writeMany(const Dictionary& values) {
    for (const auto& [key, value] : values) write(key, value);
  }
  // Stores without a persistent write; a store that cannot defer writes now.
  virtual void writeDeferred(const Dictionary& values) { writeMany(values); }
  virtual bool persistDeferred() { return true; }

 private:
  std::optional<Value> lookup(std::string_view key) const;
  // lookup() for a read that wants a number or a switch: never text.
  std::optional<Value> lookupTyped(std::string_view key) const;
  Dictionary registered_;
  int batchDepth_ = 0;
};

}  // namespace kr
