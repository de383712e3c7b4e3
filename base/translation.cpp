#include "base/translation.h"

#include <libintl.h>

#include <cstddef>
#include <vector>

namespace kr {

const char* tr(const char* text) { return dgettext(kTextDomain, text); }

const char* trc(const char* context, const char* text) {
  // gettext keeps a context before the text, parted by EOT.
  std::string key = context;
  key += '\4';
  key += text;
  const char* found = dgettext(kTextDomain, key.c_str());
  return found == key.c_str() ? text : found;
}

const char* trn(const char* one, const char* many, unsigned long n) {
  return dngettext(kTextDomain, one, many, n);
}

std::string trf(std::string_view pattern, std::initializer_list<std::string_view> parts) {
  const std::vector<std::string_view> given(parts);
  std::string out;
  out.reserve(pattern.size() + 16);
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // %N$s with N from 1.
    std::size_t j = i + 1;
    std::size_t number = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && number < 1000)
      number = number * 10 + static_cast<std::size_t>(pattern[j++] - '0');
    if (number > 0 && j + 1 < pattern.size() && pattern[j] == '$' && pattern[j + 1] == 's') {
      if (number <= given.size()) out += given[number - 1];
      i = j + 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

bool translated() {
  // The catalogue's header is what it gives for the empty text; without a
  // catalogue the empty text comes back.
  const char* header = dgettext(kTextDomain, "");
  return header != nullptr && *header != '\0';
}

}  // namespace kr
