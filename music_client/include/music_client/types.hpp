#pragma once
// The service selector and the client library's quality ladder.

#include <optional>
#include <string_view>

namespace qb::music {

enum class Platform { Netease, Tencent };

// "netease" / "tencent", as the library's messages name the services.
std::string_view platform_text(Platform platform);

// Highest first. Not the page's five quality words: the routes map those onto these.
enum class Quality { Jymaster, Sky, Jyeffect, Hires, Lossless, Exhigh, Standard };

// The level text NetEase sends and answers ("jymaster" ... "standard").
std::string_view level_text(Quality quality);
// The quality named by a level text; nothing for any other text.
std::optional<Quality> quality_from_level(std::string_view level);

}  // namespace qb::music
