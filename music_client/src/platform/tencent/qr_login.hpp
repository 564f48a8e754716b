#pragma once
// QQ Music QR login: the reply of the QR-code request.

#include <string>

#include "decode/strict_json.hpp"

namespace qb::music::tencent {

using decode::field;
using decode::record;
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

constexpr auto fields_of(Type<TLoginQrData>) {
  return record<TLoginQrData>("TLoginQrData", field("qrcode", &TLoginQrData::qrcode),
                              field("qrcodeID", &TLoginQrData::qrcode_id));
}

constexpr auto fields_of(Type<TLoginQrResult>) {
  return record<TLoginQrResult>("TLoginQrResult", field("data", &TLoginQrResult::data));
}

constexpr auto fields_of(Type<TLoginQrResponse>) {
  return record<TLoginQrResponse>("TLoginQrResponse", field("result", &TLoginQrResponse::result));
}

}  // namespace qb::music::tencent
