#pragma once
// The music services a user logs in to. Their names ("netease", "qq", "kugou") are what the
// routes, the JSON replies and the log lines say; inside the server the enum is used.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb::server {

enum class Provider { netease, qq, kugou };

inline constexpr std::array<Provider, 3> kProviders = {Provider::netease, Provider::qq, Provider::kugou};

constexpr std::string_view provider_name(Provider provider) {
  switch (provider) {
    case Provider::netease:
      return "netease";
    case Provider::qq:
      return "qq";
    case Provider::kugou:
      return "kugou";
  }
  return "kugou";
}

// The provider of exactly that name; nothing for any other text.
constexpr std::optional<Provider> provider_named(std::string_view name) {
  for (Provider p : kProviders)
    if (provider_name(p) == name) return p;
  return std::nullopt;
}

// One text per provider (the stored cookies).
class ProviderTexts {
 public:
  std::string& operator[](Provider p) { return texts_[static_cast<std::size_t>(p)]; }
  const std::string& operator[](Provider p) const { return texts_[static_cast<std::size_t>(p)]; }

 private:
  std::array<std::string, kProviders.size()> texts_;
};

}  // namespace qb::server
