/*
 * Decodes a chunked body byte by byte, except chunk data, which is copied in runs. The input may
 * be cut anywhere, since the state, the size so far and the line counts stay in the object between
 * feed() calls. A chunk passes through Size, perhaps Extension, then SizeLf, Data, DataCr and
 * DataLf; a zero size leads to Trailer instead, until an empty line finishes the body. The caller
 * drops the `used` bytes and comes back with further input while the status is More.
 */
#include "core/chunked_body.hpp"

#include <algorithm>

#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// Sixteen hex digits fill 64 bits exactly, so size_ cannot overflow; leading zeros count too.
constexpr std::size_t kMaxSizeDigits = 16;
constexpr std::size_t kMaxExtension = 4096;  // of one size line's extensions
constexpr std::size_t kMaxTrailers = 8192;   // of all trailer lines

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A control byte other than HTAB: never part of a size, extension or trailer line.
bool control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && c != '\t') || b == 0x7f;
}

}  // namespace

Framing request_framing(std::size_t transfer_encoding_fields, std::string_view transfer_encoding,
                        bool has_content_length) {
  if (transfer_encoding_fields == 0) return Framing::Length;
  // Both framings at once is how requests are smuggled past a proxy: refused (RFC 9112 6.1).
  if (has_content_length || transfer_encoding_fields > 1) return Framing::Refused;
  return text::iequals(text::trim(transfer_encoding), "chunked") ? Framing::Chunked : Framing::Refused;
}

ChunkedBody::Status ChunkedBody::feed(std::string_view in, std::string& body, std::size_t& used) {
  std::size_t at = 0;
  const auto stop = [&](Status s) {
    used = at;
    return s;
  };
  while (at < in.size()) {
    const char c = in[at];
    switch (state_) {
      case State::Size: {
        const int digit = hex(c);
        if (digit >= 0) {
          if (++digits_ > kMaxSizeDigits) return stop(Status::Bad);
          // "1a" gives 1, then 1 * 16 + 10 = 26.
          size_ = size_ * 16 + static_cast<unsigned>(digit);
          ++at;
          break;
        }
        if (digits_ == 0) return stop(Status::Bad);
        if (c == '\r') {
          state_ = State::SizeLf;
        } else if (c == ';' || c == ' ' || c == '\t') {
          state_ = State::Extension;
          extension_ = c == ';';
          line_ = 0;
        } else {
          return stop(Status::Bad);
        }
        ++at;
        break;
      }
      case State::Extension:
        // Blanks may stand only before the first ";"; what follows it is dropped unread.
        if (control(c) && c != '\r') return stop(Status::Bad);
        // A CR before any ";" is refused here: "5" and a blank before CRLF is Bad, while "5;"
        // before CRLF passes.
        if (!extension_) {
          if (c == ';') extension_ = true;
          else if (c != ' ' && c != '\t') return stop(Status::Bad);
        } else if (c == '\r') {
          state_ = State::SizeLf;
        } else if (++line_ > kMaxExtension) {
          return stop(Status::Bad);
        }
        ++at;
        break;
      case State::SizeLf:
        if (c != '\n') return stop(Status::Bad);
        ++at;
        line_ = 0;
        if (size_ == 0) {
          state_ = State::Trailer;
        } else {
          // Compared by subtraction because body.size() + size_ could overflow. With a limit of
          // 100 and 90 bytes in the body, a chunk of 11 is refused before any of its data is
          // copied.
          if (size_ > limit_ - std::min(limit_, body.size())) return stop(Status::TooLarge);
          state_ = State::Data;
        }
        break;
      case State::Data: {
        // The chunk may reach past this input: with 10 bytes due and 4 here, 4 are appended and
        // size_ stays at 6 for the next call.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size_, in.size() - at));
        body.append(in.data() + at, n);
        at += n;
        size_ -= n;
        if (size_ == 0) state_ = State::DataCr;
        break;
      }
      case State::DataCr:
        if (c != '\r') return stop(Status::Bad);
        ++at;
        state_ = State::DataLf;
        break;
      case State::DataLf:
        if (c != '\n') return stop(Status::Bad);
        ++at;
        state_ = State::Size;
        size_ = 0;
        digits_ = 0;
        break;
      case State::Trailer:
        if (c == '\r') {
          state_ = State::TrailerLf;
        } else if (control(c) || ++trailers_ > kMaxTrailers) {
          return stop(Status::Bad);
        } else {
          ++line_;
        }
        ++at;
        break;
      case State::TrailerLf:
        if (c != '\n') return stop(Status::Bad);
        ++at;
        // line_ restarts with each trailer line, so zero means a blank one: the end of the body.
        if (line_ == 0) {
          state_ = State::Finished;
          return stop(Status::Done);
        }
        line_ = 0;
        state_ = State::Trailer;
        break;
      case State::Finished:
        return stop(Status::Done);
    }
  }
  return stop(state_ == State::Finished ? Status::Done : Status::More);
}

}  // namespace qb::server
