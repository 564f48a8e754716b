# QR-code login pieces that stand on their own: the MQTT 5 codec, the WebSocket client and the
# QQ login push channel over them, and the QR images.

pkg_check_modules(QB_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(QB_PNG REQUIRED IMPORTED_TARGET libpng)

add_library(music_client_push STATIC
  src/platform/tencent/push/mqtt.cpp
  src/platform/tencent/push/websocket.cpp
  src/platform/tencent/push/login_channel.cpp)
target_include_directories(music_client_push PUBLIC include)
target_link_libraries(music_client_push
  PUBLIC qb_common
  PRIVATE qb_beast OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json)

add_library(music_client_qr STATIC src/qr/qr_image.cpp)
target_include_directories(music_client_qr PUBLIC include)
target_link_libraries(music_client_qr PUBLIC qb_common PRIVATE PkgConfig::QB_QRENCODE PkgConfig::QB_PNG)
