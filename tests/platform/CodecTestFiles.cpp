/*
 * Implements the codec tests' shared helpers. TempFolderTest makes a uniquely named folder per
 * test and deletes it afterwards. ReadAll and WriteAll move whole files as bytes. Rows packs a
 * bitmap's pixel rows. Encode runs libjpeg compression into memory. JpegWithSize patches the frame
 * header's dimensions.
 */
#include "CodecTestFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace codec_test {

namespace fs = std::filesystem;

void TempFolderTest::SetUp() {
    // A folder of its own for every run, so that two builds testing at once
    // never delete each other's files.
    std::string pattern = (fs::path(::testing::TempDir()) /
                           (prefix_ + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-XXXXXX"))
                              .string();
    // mkdtemp fills in the XXXXXX part of pattern in place.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    dir_ = pattern;
}

void TempFolderTest::TearDown() {
    if (!dir_.empty()) fs::remove_all(dir_);
}

Bytes ReadAll(const UnicodeString& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses make this a variable definition, not a function declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const UnicodeString& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Rows(const TBitmap& bmp) {
    Bytes s;
    for (int y = 0; y < bmp.Height(); ++y) s.insert(s.end(), bmp.ScanLine(y), bmp.ScanLine(y) + 3 * bmp.Width());
    return s;
}

Bytes Encode(const Bytes& samples, int w, int h, int components, J_COLOR_SPACE in,
             const std::function<void(jpeg_compress_struct&)>& setup) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates out and sets size during compression; the buffer is copied and then freed
    // below.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = components;
    c.in_color_space = in;
    // jpeg_set_defaults reads in_color_space, so that must be set before this call.
    jpeg_set_defaults(&c);
    setup(c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Row r starts at r * w * components; with w = 4, 3 components and row 2, that is byte 24.
        JSAMPROW row = const_cast<unsigned char*>(samples.data()) + size_t(c.next_scanline) * w * components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes result(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return result;
}

Bytes JpegWithSize(Bytes b, unsigned w, unsigned h) {
    // Starts after the 2-byte start-of-image marker; i + 9 < size ensures bytes up to i + 8 exist.
    for (size_t i = 2; i + 9 < b.size();) {
        if (b[i] != 0xFF) break;
        const unsigned char m = b[i + 1];
        // Sequential and progressive frames, Huffman- or arithmetic-coded.
        if (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA) {
            // A frame header is marker (2), length (2), precision (1), then height and width as
            // big-endian 16-bit values.
            b[i + 5] = static_cast<unsigned char>(h >> 8), b[i + 6] = static_cast<unsigned char>(h);
            b[i + 7] = static_cast<unsigned char>(w >> 8), b[i + 8] = static_cast<unsigned char>(w);
            break;
        }
        // A segment's length counts its own two bytes but not the marker, hence 2 + length.
        i += 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
    }
    return b;
}

}  // namespace codec_test
