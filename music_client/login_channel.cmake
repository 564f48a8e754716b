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

if(QB_BUILD_TESTS)
  set(QB_PUSH_TEST_DIR ${PROJECT_SOURCE_DIR}/tests/music_client/push)
  qb_add_test(music_client_push_tests
    SOURCES ${QB_PUSH_TEST_DIR}/mqtt_codec_test.cpp
            ${QB_PUSH_TEST_DIR}/websocket_test.cpp
            ${QB_PUSH_TEST_DIR}/login_channel_test.cpp
    LIBS music_client_push qb_fake_broker qb_test_support nlohmann_json::nlohmann_json)
  qb_add_test(music_client_mosquitto_tests
    SOURCES ${QB_PUSH_TEST_DIR}/mosquitto_interop_test.cpp
    LIBS music_client_push qb_test_support)
  qb_add_test(music_client_qr_tests
    SOURCES ${PROJECT_SOURCE_DIR}/tests/music_client/qr/qr_image_test.cpp
    LIBS music_client_qr qb_test_support PkgConfig::QB_PNG)
endif()
