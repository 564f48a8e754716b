#pragma once
// Every reader of JSON that comes from outside, run over one input: the server's reader against
// nlohmann's own parser, the client library's strict decoder and its records, the settings
// reader against a whole-document reading, and the record mappers over whatever reads. Two
// readers that disagree, or a mapper that throws, abort with a message.

#include <string_view>

namespace qb::fuzz {

void run_json_readers(std::string_view input);

}  // namespace qb::fuzz
