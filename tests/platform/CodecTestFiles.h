// What the codec tests share: a scratch folder per test, whole-file reads
// and writes, a bitmap's pixels as packed rows, and a JPEG encoder of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "Graphics.h"

namespace codec_test {

using Bytes = std::vector<unsigned char>;

// Gives each test an empty folder "<prefix><test name>" under the test
// temporary folder, removed again after the test.
class TempFolderTest : public ::testing::Test {
protected:
    explicit TempFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override;
    void TearDown() override;
    UnicodeString Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

Bytes ReadAll(const UnicodeString& path);
void WriteAll(const UnicodeString& path, const Bytes& b);

// The pixels without row padding, top row first, 3 bytes a pixel.
Bytes Rows(const TBitmap& bmp);

// Encodes `samples` (rows of w x components bytes) with libjpeg directly;
// `setup` runs after the defaults.
Bytes Encode(const Bytes& samples, int w, int h, int components, J_COLOR_SPACE in,
             const std::function<void(jpeg_compress_struct&)>& setup);

// The same JPEG file with its frame header's width and height replaced.
Bytes JpegWithSize(Bytes b, unsigned w, unsigned h);

}  // namespace codec_test
