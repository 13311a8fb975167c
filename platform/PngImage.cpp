#include "PngImage.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "BmpFormat.h"
#include "FileDescriptor.h"
#include "FileWriter.h"

// libpng leaves an error by longjmp to the setjmp of the one function that
// drives it.  Those driver functions own no object with a destructor, so the
// jump skips nothing; the objects live in their callers.

namespace {

constexpr size_t kIoBuffer = size_t(256) << 10;
// The largest IDAT chunk the files get.
constexpr size_t kIdatSize = 65535;

enum class Fault { None, Codec, Truncated, ReadError, WriteError };

struct Context {
    Fault fault = Fault::None;
    int error = 0;  // errno of a read error
    char message[256] = {};
    // reading
    int fd = -1;
    unsigned char* buffer = nullptr;
    size_t pos = 0, len = 0;
    // writing
    PictureFileWriter* out = nullptr;
};

void OnError(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
    if (ctx->fault == Fault::None) {
        ctx->fault = Fault::Codec;
        std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
    }
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, size_t size) {
    auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
    while (size > 0) {
        if (ctx->pos == ctx->len) {
            ssize_t n;
            do n = ::read(ctx->fd, ctx->buffer, kIoBuffer);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                ctx->fault = Fault::ReadError;
                ctx->error = errno;
                png_error(png, "read error");
            }
            if (n == 0) {
                ctx->fault = Fault::Truncated;
                png_error(png, "file truncated");
            }
            ctx->pos = 0;
            ctx->len = static_cast<size_t>(n);
        }
        const size_t take = std::min(size, ctx->len - ctx->pos);
        std::memcpy(data, ctx->buffer + ctx->pos, take);
        ctx->pos += take;
        data += take;
        size -= take;
    }
}

// Composites one row of blue-green-red-alpha pixels over white.
void OverWhite(const unsigned char* s, unsigned char* d, int width) {
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
        const unsigned a = s[3], back = 255 * (255 - a);
        for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>((s[c] * a + back + 127) / 255);
    }
}

// The buffers are the caller's, so that nothing here needs
// destroying when libpng jumps out.
bool DecodePng(png_structp png, png_infop info, TBitmap* picture, const UnicodeString* name,
               std::vector<unsigned char>* rowBuffer, PixelBuffer* scratch, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    png_set_expand(png);  // palette to colour, gray below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if ((channels != 3 && channels != 4) || png_get_bit_depth(png, info) != 8) png_error(png, "unsupported pixel layout");

    // libpng's own limits keep both sides within 1,000,000.
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    SizeDecodedBitmap(*picture, w, h, *name);
    if (channels == 3) {
        if (passes == 1) {
            for (int y = 0; y < h; ++y) png_read_row(png, picture->ScanLine(y), nullptr);
        } else {
            rows->resize(static_cast<size_t>(h));
            for (int y = 0; y < h; ++y) (*rows)[static_cast<size_t>(y)] = picture->ScanLine(y);
            png_read_image(png, rows->data());
        }
        return true;
    }
    const size_t rowBytes = 4 * static_cast<size_t>(w);
    if (passes == 1) {
        rowBuffer->resize(rowBytes);
        for (int y = 0; y < h; ++y) {
            png_read_row(png, rowBuffer->data(), nullptr);
            OverWhite(rowBuffer->data(), picture->ScanLine(y), w);
        }
        return true;
    }
    // An interlaced picture with alpha is only complete after the last pass,
    // so it is put together whole first.  The buffer's pages are mapped as
    // rows arrive: a small file claiming a huge size costs little.
    const uint64_t need = uint64_t(rowBytes) * uint64_t(h) + uint64_t(picture->Stride()) * uint64_t(h);
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 && need > uint64_t(pages) * uint64_t(pageSize))
        throw EOutOfMemory(Format("Cannot load '%s': not enough memory for a picture of %d x %d pixels", name->c_str(), w, h));
    {
        PixelBuffer whole(rowBytes * static_cast<size_t>(h));
        whole.swap(*scratch);
    }
    rows->resize(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) (*rows)[static_cast<size_t>(y)] = scratch->data() + rowBytes * static_cast<size_t>(y);
    png_read_image(png, rows->data());
    for (int y = 0; y < h; ++y) OverWhite((*rows)[static_cast<size_t>(y)], picture->ScanLine(y), w);
    return true;
}

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void WriteData(png_structp png, png_bytep data, size_t size) {
    auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
    if (!ctx->out->Write(data, size)) {
        ctx->fault = Fault::WriteError;
        png_error(png, "write error");
    }
}

void FlushData(png_structp) {}

bool EncodePng(png_structp png, png_infop info, const TBitmap* picture) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_compression_buffer_size(png, kIdatSize);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture->Width()), static_cast<png_uint_32>(picture->Height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 7);
    png_set_compression_window_bits(png, 15);
    png_set_compression_mem_level(png, 8);
    // libpng would pick Z_FILTERED for filtered rows; zlib's own default
    // strategy is the one wanted.
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < picture->Height(); ++y) png_write_row(png, const_cast<png_bytep>(picture->ScanLine(y)));
    png_write_end(png, nullptr);
    return true;
}

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

namespace {

// An open PNG file with libpng set up to read it.
class PngReader {
public:
    explicit PngReader(const UnicodeString& fileName) : name_(fileName), fd_(OpenPictureFile(fileName)) {
        ctx.fd = fd_.get();
        ctx.buffer = buffer_.data();
        r_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
        if (r_.png) r_.info = png_create_info_struct(r_.png);
        if (!r_.png || !r_.info) throw EOutOfMemory(Format("Cannot load '%s': out of memory", fileName.c_str()));
        png_set_read_fn(r_.png, &ctx, ReadData);
        // libpng reads each of these chunks whole into a buffer of the length
        // it claims, cleared first: a small file claiming 2 GiB costs 2 GiB
        // and seconds before its end shows.  The pixels need none of them, so
        // they are skipped unread, a small piece at a time.
        static const char kUnused[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL";
        png_set_keep_unknown_chunks(r_.png, PNG_HANDLE_CHUNK_NEVER, reinterpret_cast<png_const_bytep>(kUnused),
                                    static_cast<int>(sizeof kUnused / 5));
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_structp png() const { return r_.png; }
    png_infop info() const { return r_.info; }

    // Throws what made the decoder stop.
    [[noreturn]] void ThrowFault() const {
        switch (ctx.fault) {
            case Fault::ReadError:
                throw EFileError(Format("Cannot read file '%s': %s", name_.c_str(), std::strerror(ctx.error)));
            case Fault::Truncated:
                throw EInvalidGraphic(Format("Invalid PNG file '%s': file truncated", name_.c_str()));
            default:
                if (std::strstr(ctx.message, "memory"))
                    throw EOutOfMemory(Format("Cannot load '%s': %s", name_.c_str(), ctx.message));
                throw EInvalidGraphic(Format("Invalid PNG file '%s': %s", name_.c_str(), ctx.message));
        }
    }

    Context ctx;

private:
    const UnicodeString& name_;
    UniqueFd fd_;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kIoBuffer);
    Reader r_;
};

// Reads the chunks before the pixels.  An interlaced picture that has alpha
// (its own or a tRNS chunk) is put together whole before it is composited.
bool ReadPngInfo(png_structp png, png_infop info, TPictureInfo* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    out->Width = static_cast<int>(width);
    out->Height = static_cast<int>(height);
    // libpng's rows (up to 8 bytes a pixel, two of them) and ours.
    uint64_t bytes = kIoBuffer + uint64_t(width) * (2 * 8 + 4);
    if (interlace != PNG_INTERLACE_NONE) {
        bytes += uint64_t(height) * sizeof(png_bytep);
        const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
        if (alpha) bytes += uint64_t(width) * 4 * height;
    }
    out->DecoderBytes = bytes;
    return true;
}

}  // namespace

void TPngImage::LoadFromFile(const UnicodeString& fileName) {
    picture_.SetSize(0, 0);
    PngReader r(fileName);
    std::vector<unsigned char> rowBuffer;
    PixelBuffer scratch;
    std::vector<png_bytep> rows;
    bool ok = false;
    try {
        ok = DecodePng(r.png(), r.info(), &picture_, &fileName, &rowBuffer, &scratch, &rows);
    } catch (...) {
        picture_.SetSize(0, 0);
        throw;
    }
    if (ok) return;
    picture_.SetSize(0, 0);
    r.ThrowFault();
}

TPictureInfo TPngImage::ReadInfo(const UnicodeString& fileName) {
    PngReader r(fileName);
    TPictureInfo info;
    if (!ReadPngInfo(r.png(), r.info(), &info)) r.ThrowFault();
    return info;
}

namespace {
void CheckSavable(const TBitmap& picture, const UnicodeString& fileName) {
    if (picture.Width() == 0 || picture.Height() == 0)
        throw EInvalidGraphic(Format("Cannot save '%s' as PNG: the picture is empty", fileName.c_str()));
}
}  // namespace

void TPngImage::SaveToFile(const UnicodeString& fileName) const {
    CheckSavable(picture_, fileName);
    PictureFileWriter out(fileName);
    SaveToWriter(out);
    out.Commit();
}

void TPngImage::SaveToWriter(PictureFileWriter& out) const {
    const UnicodeString& fileName = out.FileName();
    CheckSavable(picture_, fileName);
    Context ctx;
    ctx.out = &out;
    Writer wr;
    wr.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
    if (wr.png) wr.info = png_create_info_struct(wr.png);
    if (!wr.png || !wr.info) throw EOutOfMemory(Format("Cannot save '%s': out of memory", fileName.c_str()));
    png_set_write_fn(wr.png, &ctx, WriteData, FlushData);
    if (!EncodePng(wr.png, wr.info, &picture_)) {
        if (ctx.fault == Fault::WriteError) out.ThrowWriteError();
        throw EInvalidGraphic(Format("Cannot save '%s' as PNG: %s", fileName.c_str(), ctx.message));
    }
}

void TPngImage::Assign(const TBitmap* source) {
    if (!source) {
        picture_.SetSize(0, 0);
        return;
    }
    picture_.Assign(source);
}

void TPngImage::AssignTo(TBitmap* dest) const {
    if (dest) dest->Assign(&picture_);
}
