# What the Windows build takes from the build machine, which has no MinGW builds of them:
# nlohmann-json's headers, through a folder of their own (/usr/include itself holds glibc's
# headers, which break a MinGW build), and GoogleTest, built from Debian's sources.
find_path(ZRA_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_headers "${CMAKE_BINARY_DIR}/build-machine-headers")
file(MAKE_DIRECTORY "${_headers}")
file(CREATE_LINK "${ZRA_NLOHMANN_JSON_INCLUDE}/nlohmann" "${_headers}/nlohmann" SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
