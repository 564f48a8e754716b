#pragma once
// A request body sent with "Transfer-Encoding: chunked", read strictly (RFC 9112 section 7.1):
// hexadecimal sizes, every line ended by CRLF (a bare LF or CR is an error, not a line end),
// chunk data followed by exactly CRLF, extensions and trailers checked and dropped. Framing
// that a lenient reader and a strict one could split differently is refused, never guessed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb::server {

// The Transfer-Encoding a request may carry: none, or exactly "chunked" (a list of codings,
// "gzip, chunked" included, is not one we read), and never beside a Content-Length.
enum class Framing { Length, Chunked, Refused };
Framing request_framing(std::size_t transfer_encoding_fields, std::string_view transfer_encoding,
                        bool has_content_length);

class ChunkedBody {
 public:
  enum class Status { More, Done, Bad, TooLarge };

  explicit ChunkedBody(std::size_t limit) : limit_(limit) {}

  // Reads what it can of `in`, appending chunk data to `body`; `used` is set to the bytes
  // taken. Done leaves whatever follows the body (a pipelined request) untaken.
  Status feed(std::string_view in, std::string& body, std::size_t& used);

 private:
  enum class State { Size, Extension, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf, Finished };

  std::size_t limit_;
  State state_ = State::Size;
  std::uint64_t size_ = 0;      // of the chunk being read
  std::size_t digits_ = 0;      // of its size
  std::size_t line_ = 0;        // bytes of the current extension or trailer line
  std::size_t trailers_ = 0;    // bytes of all trailer lines
  bool extension_ = false;      // the size line's first ";" has come
};

}  // namespace qb::server
