/*
 * Finds a provider's account functions by using the provider's numeric value as index into a table
 * built once, on first use, and answers cookie-only login records through it.
 */
#include "routes/account_services.hpp"

#include "core/json_reply.hpp"
#include "kugou/status.hpp"
#include "netease/status.hpp"
#include "qq/status.hpp"

namespace qb::server {

const std::array<const AccountOps*, kProviders.size()>& account_services() {
  static const std::array<const AccountOps*, kProviders.size()> table = [] {
    std::array<const AccountOps*, kProviders.size()> out{};
    // An entry lands in the slot its own `provider` names, so the order of this list does not
    // matter. A provider left out would keep a null pointer, which account_ops dereferences
    // unchecked.
    for (const AccountOps* ops : {&kNeteaseAccount, &kQqAccount, &kKugouAccount})
      out[static_cast<std::size_t>(ops->provider)] = ops;
    return out;
  }();
  return table;
}

const AccountOps& account_ops(Provider provider) { return *account_services()[static_cast<std::size_t>(provider)]; }

nlohmann::json login_status_value_for(std::string_view cookie_text, Provider provider) {
  return account_ops(provider).cookie_status(cookie_text);
}

Response login_status_response(const StatePtr& state, Provider provider) {
  return json_response(login_status_value_for(state->cookie(provider), provider));
}

}  // namespace qb::server
