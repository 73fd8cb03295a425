#include "services/replace_all.h"

std::string& ReplaceAll(std::string& text, std::string_view searched, std::string_view replacement) {
  if (searched.empty()) return text;
  std::size_t from = 0;
  for (std::size_t i; (i = text.find(searched, from)) != std::string::npos;) {
    text.replace(i, searched.size(), replacement);
    // Nothing before i matched, so only a match reaching into the replacement
    // can start before it; resuming there equals restarting at 0.
    from = i + 1 >= searched.size() ? i + 1 - searched.size() : 0;
  }
  return text;
}

std::string& ReplaceAllFrom(std::string& text, std::string_view searched, std::string_view replacement) {
  if (searched.empty()) return text;
  std::size_t from = 0;
  for (std::size_t i; (i = text.find(searched, from)) != std::string::npos;) {
    text.replace(i, searched.size(), replacement);
    from = i + replacement.size();
  }
  return text;
}
