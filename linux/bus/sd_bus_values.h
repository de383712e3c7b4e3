#pragma once

// Reading and replying with the plain arrays that D-Bus interfaces pass.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace kr {

// Reads an "as" argument.
inline int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  const char* s = nullptr;
  while ((r = sd_bus_message_read_basic(m, 's', &s)) > 0) out.emplace_back(s);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Reads an "ai" argument.
inline int readInts(sd_bus_message* m, std::vector<std::int32_t>& out) {
  const void* data = nullptr;
  std::size_t size = 0;
  const int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  const auto* ints = static_cast<const std::int32_t*>(data);
  out.assign(ints, ints + size / sizeof(std::int32_t));
  return r;
}

// Replies to `call` with one "ai" per list.
inline int replyInts(sd_bus_message* call,
                     std::initializer_list<const std::vector<std::int32_t>*> lists) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  for (const std::vector<std::int32_t>* list : lists)
    if (r >= 0)
      r = sd_bus_message_append_array(reply, 'i', list->data(),
                                      list->size() * sizeof(std::int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

}  // namespace kr
