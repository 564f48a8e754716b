/*
 * Checks the reader of chunked request bodies and the choice of how a request body is framed. A
 * helper plays the socket: it hands over bytes in pieces, removes what the reader has consumed and
 * offers the rest again together with the next piece. Every case runs with several piece sizes and
 * must end with the same status and the same decoded bytes, so a line or chunk may be cut
 * anywhere. The last test needs no reader and checks only which header combinations are accepted.
 */
#include "core/chunked_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb::server {
namespace {

using Status = ChunkedBody::Status;

struct Outcome {
  Status status;
  std::string body;
  std::size_t used = 0;  // of the whole input
};

// Feeds the input in pieces of `piece` bytes (0: all at once), as bytes arrive from a socket.
Outcome feed(std::string_view in, std::size_t piece, std::size_t limit = 1000) {
  ChunkedBody reader(limit);
  Outcome out{Status::More, {}, 0};
  // Bytes offered but not consumed yet. The reader may stop in the middle of a line, so they have
  // to be offered again with what follows.
  std::string pending;
  std::size_t offered = 0;
  while (true) {
    const std::size_t take = piece == 0 ? in.size() - offered : std::min(piece, in.size() - offered);
    pending.append(in.substr(offered, take));
    offered += take;
    // Counts this call only; the total is kept in the outcome and shows where the body ended in
    // the whole input.
    std::size_t used = 0;
    out.status = reader.feed(pending, out.body, used);
    out.used += used;
    pending.erase(0, used);
    // More with input left asks for another piece; More at the end of the input is itself the
    // result, for a body that was cut short. After any other status nothing further is offered.
    if (out.status != Status::More || offered == in.size()) return out;
  }
}

TEST(ChunkedBody, StrictFramingReadTheSameInAnyPieces) {
  struct Case {
    const char* what;
    std::string in;
    Status status;
    std::string body;
  };
  // The limit is 1000 bytes: 3e9 is 1001 and is refused on its size line, before any data, while
  // 3e8 fits exactly and the next single byte exceeds it. Too many digits are Bad even if they are
  // only leading zeros, whereas sixteen f's are well formed and merely too large. On an error the
  // body keeps what was decoded before it, such as "ab" when three bytes follow a size of 2. The
  // case with a NUL byte gives its length, because the string would otherwise end there.
  const std::vector<Case> cases = {
      {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", Status::Done, "abcde"},
      {"hex sizes, either case", "a\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n", Status::Done, std::string("0123456789") + "0123456789"},
      {"extensions", "3;a=1;b=\"x y\"\r\nabc\r\n0;last\r\n\r\n", Status::Done, "abc"},
      {"blanks before an extension", "3 \t;a\r\nabc\r\n0\r\n\r\n", Status::Done, "abc"},
      {"trailers", "3\r\nabc\r\n0\r\nX-A: 1\r\nX-B:\t2\r\n\r\n", Status::Done, "abc"},
      {"leading zeros", "0003\r\nabc\r\n000\r\n\r\n", Status::Done, "abc"},
      {"unfinished", "3\r\nabc\r\n", Status::More, "abc"},
      {"bare LF after the size", "3\nabc\r\n0\r\n\r\n", Status::Bad, ""},
      {"bare LF after the data", "3\r\nabc\n0\r\n\r\n", Status::Bad, "abc"},
      {"bare LF ends the body", "3\r\nabc\r\n0\r\n\n", Status::Bad, "abc"},
      {"bare LF in a trailer", "3\r\nabc\r\n0\r\nX: 1\n\r\n", Status::Bad, "abc"},
      {"CR alone", "3\rabc\r\n0\r\n\r\n", Status::Bad, ""},
      {"no size", "\r\nabc\r\n0\r\n\r\n", Status::Bad, ""},
      {"a sign", "+3\r\nabc\r\n0\r\n\r\n", Status::Bad, ""},
      {"a blank and no extension", "3 \r\nabc\r\n0\r\n\r\n", Status::Bad, ""},
      {"text after the size", "3x\r\nabc\r\n0\r\n\r\n", Status::Bad, ""},
      {"more data than the size", "2\r\nabc\r\n0\r\n\r\n", Status::Bad, "ab"},
      {"a control byte in an extension", std::string("3;a\0b\r\nabc\r\n0\r\n\r\n", 17), Status::Bad, ""},
      {"seventeen digits", std::string(17, '0') + "3\r\nabc\r\n0\r\n\r\n", Status::Bad, ""},
      {"a size past the limit", "3e9\r\n", Status::TooLarge, ""},
      {"a size that overflows", "ffffffffffffffff\r\n", Status::TooLarge, ""},
      {"chunks adding up past the limit", "3e8\r\n" + std::string(1000, 'x') + "\r\n1\r\n", Status::TooLarge, std::string(1000, 'x')},
  };
  for (const Case& c : cases) {
    // Pieces of one byte put a cut at every position, including between CR and LF; 0 hands over
    // everything at once.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Outcome got = feed(c.in, piece);
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.body, c.body);
    }
  }
}

TEST(ChunkedBody, WhatFollowsTheBodyIsLeftForTheNextRequest) {
  const std::string body = "5\r\nhello\r\n0\r\n\r\n";
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    const Outcome got = feed(body + "GET / HTTP/1.1\r\n", piece);
    EXPECT_EQ(got.status, Status::Done);
    EXPECT_EQ(got.body, "hello");
    // The body is 15 bytes long. In pieces of 7 the third piece ends at byte 21 and brings 6 bytes
    // of the next request, which must not be counted as used.
    EXPECT_EQ(got.used, body.size()) << piece;
  }
}

TEST(ChunkedBody, OnlyExactlyChunkedAloneIsAFraming) {
  struct Case {
    std::size_t fields;
    const char* value;
    bool length;
    Framing want;
  };
  // The columns are the number of Transfer-Encoding fields, their value, and whether a
  // Content-Length is present. Without such a field the length rules, even if none was sent. One
  // field must say just "chunked", in any case and with blanks around it, and no length may stand
  // beside it. An empty value is refused, since the field is there but names no coding.
  const Case cases[] = {
      {0, "", false, Framing::Length},       {0, "", true, Framing::Length},
      {1, "chunked", false, Framing::Chunked}, {1, "Chunked", false, Framing::Chunked},
      {1, " chunked ", false, Framing::Chunked}, {1, "chunked", true, Framing::Refused},
      {1, "gzip, chunked", false, Framing::Refused}, {1, "chunked, chunked", false, Framing::Refused},
      {1, "xchunked", true, Framing::Refused}, {1, "xchunked", false, Framing::Refused},
      {1, "identity", false, Framing::Refused}, {1, "", false, Framing::Refused},
      {2, "chunked", false, Framing::Refused},
  };
  for (const Case& c : cases)
    EXPECT_EQ(request_framing(c.fields, c.value, c.length), c.want) << c.fields << " '" << c.value << "' " << c.length;
}

}  // namespace
}  // namespace qb::server
