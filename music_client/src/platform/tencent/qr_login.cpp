/*
 * Decodes the QR login reply from the outside in: result, then data, then the two strings. The
 * number given to read is the key's place in the Record list, and finish alone produces the
 * returned Result.
 */
#include "platform/tencent/qr_login.hpp"

namespace qb::music::tencent {

using decode::Record;

Result<TLoginQrData> decode_value(const Value& v, Type<TLoginQrData>) {
  Record r(v, "TLoginQrData", {{"qrcode"}, {"qrcodeID"}});
  TLoginQrData out;
  r.read(0, out.qrcode);
  r.read(1, out.qrcode_id);
  return r.finish(std::move(out));
}

Result<TLoginQrResult> decode_value(const Value& v, Type<TLoginQrResult>) {
  Record r(v, "TLoginQrResult", {{"data"}});
  TLoginQrResult out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<TLoginQrResponse> decode_value(const Value& v, Type<TLoginQrResponse>) {
  Record r(v, "TLoginQrResponse", {{"result"}});
  TLoginQrResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

}  // namespace qb::music::tencent
