# zlib, the JSON library and the digest backend, found the same way for the
# Linux build and for the mingw-w64 cross build.

# nlohmann/json is header-only and lives in the host's /usr/include, which a
# cross compiler must never search as a whole: copy just that folder.
find_path(NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY "${NLOHMANN_JSON_DIR}/nlohmann" DESTINATION "${CMAKE_BINARY_DIR}/deps/include")
add_library(nivra_json INTERFACE)
target_include_directories(nivra_json SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/deps/include")

if(WIN32)
  # Static zlib, so that the installer needs no DLL beyond Windows' own.
  find_library(NIVRA_ZLIB NAMES libz.a REQUIRED)
  find_path(NIVRA_ZLIB_INCLUDE zlib.h REQUIRED)
  add_library(nivra_zlib INTERFACE)
  target_link_libraries(nivra_zlib INTERFACE "${NIVRA_ZLIB}")
  target_include_directories(nivra_zlib SYSTEM INTERFACE "${NIVRA_ZLIB_INCLUDE}")
  add_library(nivra_crypto INTERFACE)
  target_link_libraries(nivra_crypto INTERFACE bcrypt)
else()
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(nivra_zlib INTERFACE)
  target_link_libraries(nivra_zlib INTERFACE ZLIB::ZLIB)
  add_library(nivra_crypto INTERFACE)
  target_link_libraries(nivra_crypto INTERFACE OpenSSL::Crypto)
endif()
