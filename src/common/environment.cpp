#include "common/environment.h"

extern char** environ;

namespace talvenoro {
namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const std::string& entry : entries)
    if (name_of(entry) == name && entry.size() > name.size()) return std::string_view(entry).substr(name.size() + 1);
  return std::nullopt;
}

Environment Environment::with(std::string_view name, std::string_view value) const {
  Environment out = without(name);
  out.entries.push_back(std::string(name) + "=" + std::string(value));
  return out;
}

Environment Environment::without(std::string_view name) const {
  Environment out;
  for (const std::string& entry : entries)
    if (name_of(entry) != name) out.entries.push_back(entry);
  return out;
}

Environment process_environment() {
  Environment out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.entries.emplace_back(*e);
  return out;
}

}  // namespace talvenoro
