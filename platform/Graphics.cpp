/*
 * Implements the bitmap's resizing, copying, exchange and file input and output over one pixel
 * buffer. SetSize allocates only when the new size needs more bytes than are held, so Assign and
 * later resizes reuse memory. Loading decodes into a temporary bitmap and swaps it in, so a failed
 * read leaves this bitmap as it was.
 */
#include "Graphics.h"

#include <cstring>

#include "BmpFormat.h"

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format != pf24bit) throw Exception("Only 24-bit bitmaps are supported");
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    const size_t stride = StrideFor(width);
    const size_t need = stride * static_cast<size_t>(height);  // both below 2^33: no overflow
    // For example, width 5 gives a stride of 16 (15 rounded up to 4), so height 2 needs 32 bytes.
    // A later, smaller size keeps the larger buffer.
    if (need > data_.size()) {
        PixelBuffer fresh(need);  // throws before anything changes
        data_.swap(fresh);
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
}

void TBitmap::Assign(const TBitmap* source) {
    if (!source || source == this) return;
    SetSize(source->width_, source->height_);
    // Copies whole rows, padding included. A source that is 0 wide or high is skipped, as it holds
    // nothing to copy.
    if (!empty()) std::memcpy(data_.data(), source->data_.data(), stride_ * static_cast<size_t>(height_));
}

void TBitmap::Swap(TBitmap& other) noexcept {
    data_.swap(other.data_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(stride_, other.stride_);
}

void TBitmap::FreeImage() {
    PixelBuffer none;
    data_.swap(none);
    width_ = height_ = 0;
    stride_ = 0;
}

void TBitmap::LoadFromFile(const UnicodeString& fileName) {
    TBitmap loaded;
    ReadBmpFile(fileName, loaded);
    Swap(loaded);
}

void TBitmap::SaveToFile(const UnicodeString& fileName) const { WriteBmpFile(fileName, *this); }
