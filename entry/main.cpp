/*
 * Tries the command-line modes first and starts the tray application only when none applies.
 */
#include <string>
#include <vector>

#include "entry/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (auto status = kr::commandLineMode(args)) return *status;
  return kr::runApplication(args);
}
