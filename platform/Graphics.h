// The bitmap of the platform layer: 24-bit rows in blue-green-red order,
// each row padded to a multiple of 4 bytes as in a Windows DIB, stored
// top-down (ScanLine(0) is the top row, rows follow at Stride() bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "PixelMemory.h"
#include "SysUtils.h"

// A picture file's size and the memory its decoder needs beside the
// picture's own rows, read from the file's headers alone (ReadInfo of each
// codec), so that a caller can see what decoding it will take.
struct TPictureInfo {
    int Width = 0;
    int Height = 0;
    uint64_t DecoderBytes = 0;
};

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    virtual ~TBitmap() = default;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Bytes from one row to the next: 3 * Width rounded up to 4.
    size_t Stride() const { return stride_; }
    static size_t StrideFor(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t(3); }

    // Every bitmap holds 24-bit rows; asking for another format throws.
    TPixelFormat PixelFormat() const { return pf24bit; }
    void SetPixelFormat(TPixelFormat format);

    // Resizes; the pixel format stays.  Pixels are unspecified after a change
    // of size (callers rewrite them all); memory already held is reused when
    // the new size fits in it.  Negative sizes count as 0.  Throws
    // EOutOfMemory, leaving the bitmap unchanged, when memory runs out.
    void SetSize(int width, int height);

    // Row y, 0 <= y < Height(); nothing checks y.
    unsigned char* ScanLine(int y) { return data_.data() + static_cast<size_t>(y) * stride_; }
    const unsigned char* ScanLine(int y) const { return data_.data() + static_cast<size_t>(y) * stride_; }
    // The first row's start (all rows, Stride() apart), or nullptr when empty.
    unsigned char* Bits() { return empty() ? nullptr : data_.data(); }
    const unsigned char* Bits() const { return empty() ? nullptr : data_.data(); }

    // Becomes a copy of `source` (size and pixels); nullptr or itself: no change.
    void Assign(const TBitmap* source);
    // Exchanges size and pixels with another bitmap, allocating nothing.
    void Swap(TBitmap& other) noexcept;
    // Releases the pixels; the bitmap becomes 0 x 0.
    void FreeImage();

    // Windows BMP: reading accepts the usual uncompressed variants and turns
    // them into 24-bit rows; writing gives an uncompressed 24-bit bottom-up
    // file.  Failures throw EFileError or EInvalidGraphic naming the file;
    // a failed load leaves the bitmap unchanged.
    void LoadFromFile(const UnicodeString& fileName);
    void SaveToFile(const UnicodeString& fileName) const;

private:
    bool empty() const { return width_ <= 0 || height_ <= 0; }

    PixelBuffer data_;
    int width_ = 0;
    int height_ = 0;
    size_t stride_ = 0;
};
