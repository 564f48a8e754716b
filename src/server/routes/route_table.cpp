// The route table of the local API, in registration order. GET routes answer HEAD too;
// "any" routes decide by method themselves.

#include "../router.hpp"
#include "frontend.hpp"
#include "logout.hpp"

namespace qb::server {

Router build_router() {
  Router r;
  r.add("/api/logout", Methods::Any, &logout);
  r.add("/api/qq/logout", Methods::Any, &qq_logout);
  r.add("/api/kugou/logout", Methods::Any, &kugou_logout);
  r.add("/", Methods::Get, &index);
  r.add("/{*path}", Methods::Get, &frontend_asset);
  return r;
}

}  // namespace qb::server
