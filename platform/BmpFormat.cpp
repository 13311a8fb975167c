#include "BmpFormat.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "FileDescriptor.h"

namespace {

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// ---- where the BMP bytes come from ------------------------------------------

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Fills the buffers with the bytes from `offset` on.  False when they
    // are not all there: errno then holds the I/O error, or 0 at end of file.
    virtual bool ReadV(const iovec* parts, int count, uint64_t offset) = 0;
    bool Read(void* p, size_t n, uint64_t offset) {
        iovec v{p, n};
        return ReadV(&v, 1, offset);
    }
};

class FileSource : public ByteSource {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadV(const iovec* parts, int count, uint64_t offset) override {
        return TransferAll(parts, count, 0, [&](const iovec* v, int left) {
            const ssize_t got = ::preadv(fd_, v, left, static_cast<off_t>(offset));
            if (got > 0) offset += static_cast<uint64_t>(got);
            return got;
        });
    }

private:
    int fd_;
    uint64_t size_;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadV(const iovec* parts, int count, uint64_t offset) override {
        for (int i = 0; i < count; ++i) {
            if (offset > size_ || parts[i].iov_len > size_ - offset) {
                errno = 0;
                return false;
            }
            if (parts[i].iov_len) std::memcpy(parts[i].iov_base, data_ + offset, parts[i].iov_len);
            offset += parts[i].iov_len;
        }
        return true;
    }

private:
    const unsigned char* data_;
    size_t size_;
};

// ---- the decoder ----------------------------------------------------------

enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5, kBiAlphaBitfields = 6 };

// One colour channel held under a bit mask, rounded to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;     // of the field's lowest bit
    uint32_t max = 0;  // the field's largest value
    // The 8-bit value of each field value, for fields of up to 16 bits;
    // wider ones are rounded as they come.
    std::vector<unsigned char> lut;

    unsigned char Scale(uint32_t pixel) const {
        const uint32_t v = (pixel & mask) >> shift;
        if (v < lut.size()) return lut[v];
        return static_cast<unsigned char>((uint64_t(v) * 255 + max / 2) / max);
    }
};

// False for a mask whose bits are not contiguous.
bool MakeChannel(uint32_t mask, Channel& c) {
    c.mask = mask;
    c.lut.assign(1, 0);  // an empty mask reads as 0
    if (mask == 0) return true;
    const int low = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    if ((mask >> low) != (bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1))) return false;
    c.shift = low;
    c.max = mask >> low;
    c.lut.assign(bits <= 16 ? c.max + 1 : 0, 0);
    for (uint32_t v = 0; v < c.lut.size(); ++v) c.lut[v] = static_cast<unsigned char>((v * 255 + c.max / 2) / c.max);
    return true;
}

struct Layout {
    int width = 0, height = 0;
    bool topDown = false;
    int bpp = 0;
    uint64_t offBits = 0;
    uint64_t fileStride = 0;
    unsigned char palette[256][3] = {};  // blue, green, red
    bool plainBgrx = false;              // 32 bits with the usual byte order
    bool runLength = false;              // RLE8 or RLE4 data
    Channel red, green, blue;
};

void ConvertRow(const Layout& f, const unsigned char* s, unsigned char* d) {
    const int w = f.width;
    switch (f.bpp) {
        case 1:
            for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, f.palette[(s[x >> 3] >> (7 - (x & 7))) & 1], 3);
            break;
        case 4:
            for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, f.palette[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15], 3);
            break;
        case 8:
            for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, f.palette[s[x]], 3);
            break;
        case 24:
            std::memcpy(d, s, 3 * static_cast<size_t>(w));
            break;
        case 16:
        case 32: {
            if (f.plainBgrx) {
                for (int x = 0; x < w; ++x, s += 4, d += 3) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
                break;
            }
            const int step = f.bpp / 8;
            for (int x = 0; x < w; ++x, s += step, d += 3) {
                const uint32_t v = step == 2 ? Get16(s) : Get32(s);
                d[0] = f.blue.Scale(v);
                d[1] = f.green.Scale(v);
                d[2] = f.red.Scale(v);
            }
            break;
        }
    }
}

class BmpDecoder {
public:
    BmpDecoder(ByteSource& src, const UnicodeString& name) : src_(src), name_(name) {}

    void Decode(TBitmap& out) {
        ParseHeaders();
        TBitmap bmp;
        SizeDecodedBitmap(bmp, f_.width, f_.height, name_);
        if (f_.width > 0 && f_.height > 0) {
            if (f_.runLength)
                ReadRuns(bmp);
            else if (f_.bpp == 24)
                ReadRowsDirect(bmp);
            else
                ReadRowsConverted(bmp);
        }
        out.Swap(bmp);
    }

    TPictureInfo Info() {
        ParseHeaders();
        const uint64_t block = f_.bpp == 24 || f_.height <= 0 ? 0 : uint64_t(BlockRows()) * f_.fileStride;
        return TPictureInfo{f_.width, f_.height, block};
    }

private:
    // Rows of another depth are read about 4 MiB at a time and converted.
    size_t BlockRows() const {
        return static_cast<size_t>(std::clamp<uint64_t>((size_t(4) << 20) / f_.fileStride, 1, uint64_t(f_.height)));
    }

    [[noreturn]] void Bad(const char* why) const {
        throw EInvalidGraphic(Format("Invalid BMP file '%s': %s", name_.c_str(), why));
    }
    [[noreturn]] void ReadFailed() const {
        if (errno == 0) Bad("file truncated");
        throw EFileError(Errno("Cannot read file", name_, errno));
    }
    void ReadAt(void* p, size_t n, uint64_t off) {
        if (!src_.Read(p, n, off)) ReadFailed();
    }

    void ParseHeaders() {
        const uint64_t size = src_.Size();
        if (size < 18) Bad("file too short");
        unsigned char h[14 + 124 + 16] = {};
        ReadAt(h, 18, 0);
        if (h[0] != 'B' || h[1] != 'M') Bad("not a BMP file");
        const uint32_t hdrSize = Get32(h + 14);
        if (hdrSize != 12 && hdrSize != 40 && hdrSize != 52 && hdrSize != 56 && hdrSize != 108 && hdrSize != 124)
            Bad("unsupported header version");
        uint64_t paletteStart = 14 + uint64_t(hdrSize);
        if (paletteStart > size) Bad("file truncated");
        ReadAt(h + 18, hdrSize - 4, 18);
        f_.offBits = Get32(h + 10);

        uint32_t compression = kBiRgb;
        uint32_t colorsUsed = 0;
        int paletteEntry = 4;
        int64_t width, height;
        if (hdrSize == 12) {
            width = Get16(h + 18);
            height = Get16(h + 20);
            f_.bpp = Get16(h + 24);
            paletteEntry = 3;
            if (f_.bpp != 1 && f_.bpp != 4 && f_.bpp != 8 && f_.bpp != 24) Bad("unsupported bit depth");
        } else {
            width = static_cast<int32_t>(Get32(h + 18));
            height = static_cast<int32_t>(Get32(h + 22));
            f_.bpp = Get16(h + 28);
            compression = Get32(h + 30);
            colorsUsed = Get32(h + 46);
            if (f_.bpp != 1 && f_.bpp != 4 && f_.bpp != 8 && f_.bpp != 16 && f_.bpp != 24 && f_.bpp != 32)
                Bad("unsupported bit depth");
        }
        if (width < 0) Bad("invalid width");
        if (height < 0) {
            f_.topDown = true;
            height = -height;
        }
        if (height > INT32_MAX) Bad("invalid height");
        // A picture without pixels is 0 x 0, whichever side was 0.
        f_.width = height == 0 ? 0 : static_cast<int>(width);
        f_.height = width == 0 ? 0 : static_cast<int>(height);

        uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};  // red, green, blue
        if (f_.bpp == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        }
        switch (compression) {
            case kBiRgb:
                break;
            case kBiBitfields:
            case kBiAlphaBitfields: {
                if (f_.bpp != 16 && f_.bpp != 32) Bad("colour masks on a depth that has none");
                if (hdrSize == 40) {
                    // The masks follow the header.
                    const unsigned n = compression == kBiBitfields ? 12 : 16;
                    if (paletteStart + n > size) Bad("file truncated");
                    ReadAt(h + 54, n, 54);
                    paletteStart += n;
                }
                for (int i = 0; i < 3; ++i) masks[i] = Get32(h + 54 + 4 * i);
                break;
            }
            case kBiRle8:
            case kBiRle4:
                if (f_.bpp != (compression == kBiRle8 ? 8 : 4)) Bad("run-length compression on a depth that has none");
                // The format has compressed rows bottom-up only.
                if (f_.topDown) Bad("top-down run-length compressed rows");
                f_.runLength = true;
                break;
            case kBiJpeg:
            case kBiPng:
                Bad("BMP with embedded JPEG or PNG data is not supported");
            default:
                Bad("unknown compression");
        }
        if (f_.bpp == 16 || f_.bpp == 32) {
            if (!MakeChannel(masks[0], f_.red) || !MakeChannel(masks[1], f_.green) || !MakeChannel(masks[2], f_.blue))
                Bad("invalid colour masks");
            f_.plainBgrx = f_.bpp == 32 && masks[0] == 0x00FF0000u && masks[1] == 0x0000FF00u && masks[2] == 0x000000FFu;
        }

        if (f_.offBits < paletteStart || f_.offBits > size) Bad("invalid pixel data offset");
        f_.fileStride = (uint64_t(f_.width) * uint64_t(f_.bpp) + 31) / 32 * 4;
        if (!f_.runLength && f_.fileStride * uint64_t(f_.height) > size - f_.offBits) Bad("file truncated");

        if (f_.bpp <= 8) {
            uint64_t count = colorsUsed == 0 ? (1u << f_.bpp) : std::min<uint64_t>(colorsUsed, 1u << f_.bpp);
            // Some writers point the pixels into the palette they announce:
            // only entries before the pixels count.
            count = std::min<uint64_t>(count, (f_.offBits - paletteStart) / paletteEntry);
            unsigned char raw[256 * 4];
            ReadAt(raw, count * paletteEntry, paletteStart);
            for (uint64_t i = 0; i < count; ++i) std::memcpy(f_.palette[i], raw + i * paletteEntry, 3);
        }
    }

    // 24-bit rows have the bitmap's own layout: they go straight from the
    // file into the bitmap's rows, a block of rows per system call.
    void ReadRowsDirect(TBitmap& bmp) {
        const int h = f_.height;
        const size_t stride = bmp.Stride();
        iovec parts[kMaxIov];
        for (int first = 0; first < h; first += kMaxIov) {
            const int n = std::min(kMaxIov, h - first);
            for (int i = 0; i < n; ++i) {
                const int fileRow = first + i;
                parts[i].iov_base = bmp.ScanLine(f_.topDown ? fileRow : h - 1 - fileRow);
                parts[i].iov_len = stride;
            }
            if (!src_.ReadV(parts, n, f_.offBits + uint64_t(first) * f_.fileStride)) ReadFailed();
        }
    }

    void ReadRowsConverted(TBitmap& bmp) {
        const int h = f_.height;
        const size_t rows = BlockRows();
        std::vector<unsigned char> block(rows * f_.fileStride);
        for (int first = 0; first < h; first += static_cast<int>(rows)) {
            const int n = static_cast<int>(std::min<size_t>(rows, size_t(h - first)));
            ReadAt(block.data(), n * f_.fileStride, f_.offBits + uint64_t(first) * f_.fileStride);
            for (int i = 0; i < n; ++i) {
                const int fileRow = first + i;
                ConvertRow(f_, block.data() + i * f_.fileStride, bmp.ScanLine(f_.topDown ? fileRow : h - 1 - fileRow));
            }
        }
    }

    // Run-length rows (RLE8, RLE4), bottom row first, from the pixel offset
    // to the end of the file.  A run may fill a row's padding, as some
    // writers' runs do (those pixels are dropped), but not go past it;
    // pixels that the runs leave unset are palette entry 0.
    void ReadRuns(TBitmap& bmp) {
        // Damaged runs are refused before a pixel is written, so that data
        // claiming a huge picture costs no memory.
        WalkRuns(nullptr);
        // A fresh bitmap is zeros, which are entry 0 when it is black.
        static const unsigned char black[3] = {};
        if (std::memcmp(f_.palette[0], black, 3) != 0) {
            const size_t bytes = 3 * size_t(f_.width);
            for (int y = 0; y < f_.height; ++y) {
                unsigned char* d = bmp.ScanLine(y);
                std::memcpy(d, f_.palette[0], 3);
                for (size_t done = 3; done < bytes; done *= 2) std::memcpy(d + done, d, std::min(done, bytes - done));
            }
        }
        WalkRuns(&bmp);
    }

    // Follows the runs, writing them into `bmp` unless it is null.
    void WalkRuns(TBitmap* bmp) {
        const int w = f_.width, h = f_.height;
        const bool rle4 = f_.bpp == 4;
        const uint64_t rowEnd = f_.fileStride * 8 / f_.bpp;  // pixels of a stored row, padding included
        RunBytes in(*this);
        uint64_t x = 0;
        int y = 0;  // file row: 0 is the bottom row
        // Checks a run of `n` pixels at the current place; gives the row it
        // goes to (null while only checking).
        auto runRow = [&](unsigned n) -> unsigned char* {
            if (y >= h) Bad("run past the end of the picture");
            if (x + n > rowEnd) Bad("run past the end of a row");
            return bmp ? bmp->ScanLine(h - 1 - y) : nullptr;
        };
        auto put = [&](unsigned char* row, unsigned index) {
            if (row && x < uint64_t(w)) std::memcpy(row + 3 * x, f_.palette[index], 3);
            ++x;
        };
        for (;;) {
            unsigned char a, b;
            if (!in.Next(a) || !in.Next(b)) {
                // Data that stops after its last pixel only lacks the end mark.
                if (y >= h || (y == h - 1 && x >= uint64_t(w))) break;
                Bad("file truncated");
            }
            if (a > 0) {  // a run of `a` pixels of one index (RLE4: two alternating)
                unsigned char* row = runRow(a);
                for (unsigned i = 0; i < a; ++i) put(row, rle4 ? (i & 1 ? b & 15 : b >> 4) : b);
            } else if (b == 0) {  // end of line
                if (y >= h) Bad("line end past the end of the picture");
                x = 0;
                ++y;
            } else if (b == 1) {  // end of bitmap
                break;
            } else if (b == 2) {  // delta: right and up
                unsigned char dx, dy;
                if (!in.Next(dx) || !in.Next(dy)) Bad("file truncated");
                if (x + dx > rowEnd || y + dy > h) Bad("delta past the end of the picture");
                x += dx;
                y += dy;
            } else {  // `b` indices as they are, padded to an even number of bytes
                unsigned char* row = runRow(b);
                unsigned char v = 0;
                for (unsigned i = 0; i < b; ++i) {
                    if ((!rle4 || !(i & 1)) && !in.Next(v)) Bad("file truncated");
                    put(row, rle4 ? (i & 1 ? v & 15 : v >> 4) : v);
                }
                const unsigned bytes = rle4 ? (b + 1u) / 2 : b;
                if (bytes & 1) in.Next(v);  // a missing pad byte ends the data, judged at the next pair
            }
        }
    }

    // The bytes from the pixel offset to the end of the file, a block at a time.
    class RunBytes {
    public:
        explicit RunBytes(BmpDecoder& d) : d_(d), next_(d.f_.offBits), end_(d.src_.Size()), block_(64 << 10) {}
        bool Next(unsigned char& b) {
            if (at_ == filled_) {
                if (next_ == end_) return false;
                filled_ = static_cast<size_t>(std::min<uint64_t>(block_.size(), end_ - next_));
                d_.ReadAt(block_.data(), filled_, next_);
                next_ += filled_;
                at_ = 0;
            }
            b = block_[at_++];
            return true;
        }

    private:
        BmpDecoder& d_;
        uint64_t next_, end_;
        size_t at_ = 0, filled_ = 0;
        std::vector<unsigned char> block_;
    };

    ByteSource& src_;
    const UnicodeString& name_;
    Layout f_;
};

}  // namespace

void SizeDecodedBitmap(TBitmap& bmp, int width, int height, const UnicodeString& fileName) {
    auto fail = [&] {
        return EOutOfMemory(Format("Cannot load '%s': not enough memory for a picture of %d x %d pixels",
                                   fileName.c_str(), width, height));
    };
    // Pixel memory is mapped lazily, so a mapping larger than the machine
    // would "succeed" and fail later, page by page: refuse it here.
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t need = uint64_t(TBitmap::StrideFor(std::max(width, 0))) * uint64_t(std::max(height, 0));
    if (pages > 0 && pageSize > 0 && need > uint64_t(pages) * uint64_t(pageSize)) throw fail();
    try {
        bmp.SetSize(width, height);
    } catch (const EOutOfMemory&) {
        throw fail();
    }
}

void DecodeBmp(const unsigned char* data, size_t size, const UnicodeString& name, TBitmap& out) {
    MemorySource src(data, size);
    BmpDecoder(src, name).Decode(out);
}

namespace {
// Opens a BMP file for reading; `use` gets its decoder.
template <class Use>
auto WithBmpDecoder(const UnicodeString& fileName, Use use) {
    uint64_t size = 0;
    UniqueFd fd(OpenPictureFile(fileName, &size));
    FileSource src(fd.get(), size);
    BmpDecoder decoder(src, fileName);
    return use(decoder);
}
}  // namespace

void ReadBmpFile(const UnicodeString& fileName, TBitmap& out) {
    WithBmpDecoder(fileName, [&out](BmpDecoder& d) { d.Decode(out); });
}

TPictureInfo ReadBmpInfo(const UnicodeString& fileName) {
    return WithBmpDecoder(fileName, [](BmpDecoder& d) { return d.Info(); });
}

namespace {
// A picture whose BMP file would be larger than the format's 32-bit sizes.
void CheckBmpSize(const UnicodeString& fileName, const TBitmap& bmp) {
    const uint64_t imageSize = uint64_t(TBitmap::StrideFor(bmp.Width())) * uint64_t(bmp.Height());
    if (imageSize + 54 > 0xFFFFFFFFull)
        throw EInvalidGraphic(Format("Cannot write file '%s': picture too large for BMP", fileName.c_str()));
}
}  // namespace

void WriteBmpFile(const UnicodeString& fileName, const TBitmap& bmp, FileAccess access) {
    CheckBmpSize(fileName, bmp);
    PictureFileWriter out(fileName, access);
    WriteBmp(out, bmp);
    out.Commit();
}

void WriteBmp(PictureFileWriter& out, const TBitmap& bmp) {
    CheckBmpSize(out.FileName(), bmp);
    const int w = bmp.Width(), h = bmp.Height();
    const size_t stride = TBitmap::StrideFor(w);
    const uint64_t imageSize = static_cast<uint64_t>(stride) * static_cast<uint64_t>(h);
    unsigned char hdr[54] = {};
    hdr[0] = 'B';
    hdr[1] = 'M';
    Put32(hdr + 2, static_cast<uint32_t>(imageSize + 54));
    Put32(hdr + 10, 54);
    Put32(hdr + 14, 40);
    Put32(hdr + 18, static_cast<uint32_t>(w));
    Put32(hdr + 22, static_cast<uint32_t>(h));
    Put16(hdr + 26, 1);
    Put16(hdr + 28, 24);
    Put32(hdr + 34, static_cast<uint32_t>(imageSize));

    if (!out.Write(hdr, sizeof hdr)) out.ThrowWriteError();
    // Rows go from the bitmap to the file in gather writes, bottom row first;
    // the padding comes from a block of zeros, whatever the bitmap's padding
    // bytes hold.
    static const unsigned char zeros[4] = {};
    const size_t pixels = 3 * static_cast<size_t>(w), pad = stride - pixels;
    const int perRow = pad ? 2 : 1;
    iovec parts[kMaxIov];
    int n = 0;
    for (int y = h - 1; y >= 0; --y) {
        parts[n++] = iovec{const_cast<unsigned char*>(bmp.ScanLine(y)), pixels};
        if (pad) parts[n++] = iovec{const_cast<unsigned char*>(zeros), pad};
        if (n + perRow > kMaxIov || y == 0) {
            if (!out.WriteV(parts, n)) out.ThrowWriteError();
            n = 0;
        }
    }
}
