# JPEG and PNG codecs of the platform layer.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)

add_library(platform_codecs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Jpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PngImage.cpp
)
target_include_directories(platform_codecs PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# Public, so that tests can also write files of every kind with the libraries.
target_link_libraries(platform_codecs PUBLIC platform JPEG::JPEG PNG::PNG ZLIB::ZLIB)
