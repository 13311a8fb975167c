// Windows BMP files for TBitmap, and what every picture codec of this layer
// shares: the safe file writer it saves through and the descriptor owner.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Graphics.h"

// Reads a BMP file into `out` as 24-bit rows.  Accepts the variants common
// programs write: 1, 4 and 8 bits with a palette; 16, 24 and 32 bits
// (BI_RGB or BI_BITFIELDS masks; alpha is dropped; fields of any width are
// rounded to 8 bits); bottom-up and top-down; 4 and 8 bits run-length
// compressed (RLE4, RLE8: bottom-up only; pixels the runs leave unset are
// palette entry 0; a run may fill the row's padding but not go past it);
// info headers of 40, 52, 56, 108 and 124 bytes and the 12-byte core
// header.  Palette indices past the palette give black.  Refused: embedded
// JPEG or PNG data, other compressions, depths and header sizes.
// Throws EFileError (cannot open or read), EInvalidGraphic (not a BMP,
// truncated, corrupt, unsupported) or EOutOfMemory, each naming the file;
// `out` is changed only on success.
void ReadBmpFile(const UnicodeString& fileName, TBitmap& out);
// Decodes BMP bytes held in memory; `name` only labels errors.
void DecodeBmp(const unsigned char* data, size_t size, const UnicodeString& name, TBitmap& out);
// Who may read a file that PictureFileWriter writes.
enum class FileAccess {
    // As any new file (0666 less the umask); a replaced file keeps its bits.
    Default,
    // The owner alone (0600 less the umask), from the file's first byte on
    // and whatever a replaced file allowed: for copies of the user's
    // pictures in a folder that others may enter.
    OwnerOnly,
};

// Writes `bmp` as an uncompressed 24-bit bottom-up BMP with a
// BITMAPINFOHEADER, row padding as zeros, creating or replacing the file
// through PictureFileWriter.  Throws EFileError naming the file (or
// EInvalidGraphic for a picture too large for the format).
void WriteBmpFile(const UnicodeString& fileName, const TBitmap& bmp, FileAccess access = FileAccess::Default);

// Sizes `bmp` for a picture decoded from `fileName`.  Throws EOutOfMemory
// naming the file when the picture needs more memory than the machine has
// or the allocation fails (the bitmap is then unchanged).
void SizeDecodedBitmap(TBitmap& bmp, int width, int height, const UnicodeString& fileName);

// Owns an open file descriptor (or -1) and closes it when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Writes a picture file so that a failure loses nothing: the bytes go to a
// temporary file beside the target ("<name>.part-XXXXXX"), which replaces
// the target only in Commit(), after everything was written.  A writer
// destroyed without Commit() removes its temporary file, so a failed save
// leaves neither a half-written file nor a damaged old one.  A target that
// is a symbolic link is replaced where it points; an existing target's
// permission bits are kept unless `access` is FileAccess::OwnerOnly.
//
//   PictureFileWriter out(name);          // throws EFileError
//   if (!out.Write(header, 54)) out.ThrowWriteError();
//   out.Commit();                         // throws EFileError
class PictureFileWriter {
public:
    explicit PictureFileWriter(const UnicodeString& fileName, FileAccess access = FileAccess::Default);
    ~PictureFileWriter();
    PictureFileWriter(const PictureFileWriter&) = delete;
    PictureFileWriter& operator=(const PictureFileWriter&) = delete;

    // Appends bytes (small writes are gathered in a buffer).  These never
    // throw, so C callbacks may call them; false means the write failed and
    // ThrowWriteError() reports why.
    bool Write(const void* data, size_t size);
    // Appends the buffers in order with gather writes, no copy.
    bool WriteV(const iovec* parts, int count);
    [[noreturn]] void ThrowWriteError() const;
    // Flushes, closes and moves the file into place.  Throws EFileError.
    void Commit();

    const UnicodeString& FileName() const { return fileName_; }

private:
    bool Flush();

    UnicodeString fileName_;  // as the caller named it, for messages
    UnicodeString target_;    // the path that gets replaced
    UnicodeString temp_;
    int fd_ = -1;
    int error_ = 0;
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
};
