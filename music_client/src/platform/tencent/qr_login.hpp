#pragma once
// QQ Music QR login: the reply of the QR-code request.

#include <string>

#include "decode/strict_json.hpp"

namespace qb::music::tencent {

using decode::Result;
using decode::Type;
using decode::Value;

struct TLoginQrData {
  std::string qrcode;     // the QR image as the service sends it
  std::string qrcode_id;  // "qrcodeID"
};

struct TLoginQrResult {
  TLoginQrData data;
};

struct TLoginQrResponse {
  TLoginQrResult result;
};

Result<TLoginQrData> decode_value(const Value& v, Type<TLoginQrData>);
Result<TLoginQrResult> decode_value(const Value& v, Type<TLoginQrResult>);
Result<TLoginQrResponse> decode_value(const Value& v, Type<TLoginQrResponse>);

}  // namespace qb::music::tencent
