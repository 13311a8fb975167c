#include "BmpFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

UnicodeString Errno(const UnicodeString& what, const UnicodeString& file, int err) {
    return Format("%s '%s': %s", what.c_str(), file.c_str(), std::strerror(err));
}

bool PreadAll(int fd, unsigned char* buf, size_t len, off_t off) {
    while (len > 0) {
        ssize_t n = ::pread(fd, buf, len, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<size_t>(n);
        off += n;
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* buf, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void DecodeBmp(const unsigned char* data, size_t size, const UnicodeString& name, TBitmap& out) {
    auto bad = [&](const char* why) { return EInvalidGraphic(Format("Invalid BMP file '%s': %s", name.c_str(), why)); };
    if (size < 14 + 40) throw bad("file too short");
    if (data[0] != 'B' || data[1] != 'M') throw bad("not a BMP file");
    const uint32_t offBits = Get32(data + 10);
    const uint32_t hdrSize = Get32(data + 14);
    if (hdrSize < 40) throw bad("unsupported header");
    const int32_t w = static_cast<int32_t>(Get32(data + 18));
    const int32_t hRaw = static_cast<int32_t>(Get32(data + 22));
    const uint16_t bpp = Get16(data + 28);
    const uint32_t comp = Get32(data + 30);
    if (comp != 0) throw bad("compressed BMP not supported");
    if (bpp != 24) throw bad("unsupported bit depth");
    if (w < 0 || hRaw == INT32_MIN || w > 1000000 || (hRaw < 0 ? -hRaw : hRaw) > 1000000) throw bad("invalid size");
    const bool topDown = hRaw < 0;
    const int h = topDown ? -hRaw : hRaw;
    const size_t stride = TBitmap::StrideFor(w);
    if (offBits > size || stride * static_cast<size_t>(h) > size - offBits) throw bad("file truncated");
    TBitmap bmp;
    bmp.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = data + offBits + stride * static_cast<size_t>(topDown ? y : h - 1 - y);
        std::memcpy(bmp.ScanLine(y), src, stride);
    }
    out.Swap(bmp);
}

void ReadBmpFile(const UnicodeString& fileName, TBitmap& out) {
    Fd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw EFileError(Errno("Cannot open file", fileName, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw EFileError(Errno("Cannot read file", fileName, errno));
    const size_t size = static_cast<size_t>(st.st_size);
    std::vector<unsigned char> all(size);
    if (!PreadAll(fd.get(), all.data(), size, 0)) throw EFileError(Errno("Cannot read file", fileName, errno ? errno : EIO));
    DecodeBmp(all.data(), size, fileName, out);
}

void WriteBmpFile(const UnicodeString& fileName, const TBitmap& bmp) {
    const int w = bmp.Width(), h = bmp.Height();
    const size_t stride = TBitmap::StrideFor(w);
    const uint64_t imageSize = static_cast<uint64_t>(stride) * static_cast<uint64_t>(h);
    if (imageSize + 54 > 0xFFFFFFFFull) throw EFileError(Format("Cannot write file '%s': picture too large for BMP", fileName.c_str()));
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
    Fd fd(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw EFileError(Errno("Cannot create file", fileName, errno));
    bool ok = WriteAll(fd.get(), hdr, sizeof hdr);
    for (int y = h - 1; ok && y >= 0; --y) ok = WriteAll(fd.get(), bmp.ScanLine(y), stride);
    const int err = errno;
    if (::close(fd.release()) != 0 && ok) ok = false;
    if (!ok) throw EFileError(Errno("Cannot write file", fileName, err ? err : EIO));
}
