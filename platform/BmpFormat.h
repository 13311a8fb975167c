// Windows BMP files for TBitmap, and what every picture codec of this layer
// shares: the safe file writer it saves through and the descriptor owner.
#pragma once

#include <sys/stat.h>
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
// The file's size and its decoder's own memory, from its headers alone.
// Throws as ReadBmpFile does for a file whose headers are not whole.
TPictureInfo ReadBmpInfo(const UnicodeString& fileName);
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
class PictureFileWriter;
// The same file's bytes into `out`, which the caller then finishes.
void WriteBmp(PictureFileWriter& out, const TBitmap& bmp);

// Sizes `bmp` for a picture decoded from `fileName`.  Throws EOutOfMemory
// naming the file when the picture needs more memory than the machine has
// or the allocation fails (the bitmap is then unchanged).
void SizeDecodedBitmap(TBitmap& bmp, int width, int height, const UnicodeString& fileName);

// Opens a picture file for reading and returns its descriptor; `size`, when
// given, gets the file's size.  Throws EFileError naming the file when it
// cannot be opened or is not a regular file.
int OpenPictureFile(const UnicodeString& fileName, uint64_t* size = nullptr);

// Owns an open file descriptor (or -1) and closes it when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up to the caller.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Writes a picture file so that a failure loses nothing: the bytes go to a
// temporary file beside the target ("<name>.part-XXXXXX", six lower-case hex
// digits), which replaces the target only in Commit(), after everything was
// written.  A writer destroyed without Commit() removes its temporary file,
// so a failed save leaves neither a half-written file nor a damaged old one.
// A target that is a symbolic link is replaced where it points; an existing
// target's permission bits are kept unless `access` is FileAccess::OwnerOnly.
// A target that is read-only (IsReadOnly) is refused: it is never replaced.
//
//   PictureFileWriter out(name);          // throws EFileError
//   if (!out.Write(header, 54)) out.ThrowWriteError();
//   out.Commit();                         // throws EFileError
//
// Files that must change together are finished one by one and then put in
// place at once:
//
//   a.Finish();  b.Finish();              // on disk, targets untouched
//   PictureFileWriter* both[] = {&a, &b};
//   ReplaceTogether(both, 2);             // all or nothing; throws EFileError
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
    // Flushes the temporary file to the disk (fsync) and keeps it open, its
    // target untouched, for ReplaceTogether().  Throws EFileError.
    void Finish();
    // True once ReplaceTogether() has put this file in place and left it there.
    bool Replaced() const { return state_ == State::Created || state_ == State::Exchanged || state_ == State::Renamed; }

    const UnicodeString& FileName() const { return fileName_; }

private:
    friend void ReplaceTogether(PictureFileWriter* const* writers, int count);
    // Where the temporary file went: nowhere yet; to a target that did not
    // exist; exchanged with the old target, which now lies under the
    // temporary name; or over the old target, which is gone.
    enum class State { Writing, Created, Exchanged, Renamed };
    bool Flush();
    int Place();
    bool Unplace();

    UnicodeString fileName_;  // as the caller named it, for messages
    UnicodeString target_;    // the path that gets replaced
    UnicodeString temp_;
    int fd_ = -1;
    int error_ = 0;
    State state_ = State::Writing;
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
};

// Puts the files of finished writers (Finish()) in place together, then
// flushes their folders.  Where a target exists, the new file and the old
// one exchange names in one step, so each target always holds a whole file,
// the old or the new.  When one cannot be put in place, those put before it
// are taken back, so that every target holds its old file again, and
// EFileError names the file that failed.  Only on a file system that cannot
// exchange two names (some network and removable-disk ones) is an old file
// replaced by a plain rename that cannot be taken back; Replaced() tells
// which targets hold their new file then.  The writers' destructors remove
// what is left: the temporary files and the old files put aside.
void ReplaceTogether(PictureFileWriter* const* writers, int count);

// True when the permission bits that apply to this process (the owner's
// for the file's owner, the group's for a member of its group, the others'
// otherwise) grant no writing.  The bits alone decide, also for root, for
// whom the system would allow any write.
bool IsReadOnly(const struct stat& st);

// The target of a writer's temporary file: "pano.jpg" for
// "pano.jpg.part-0a1b2c"; empty for a name of any other form.
UnicodeString PartFileTarget(const UnicodeString& name);

// Removes what saves that were killed mid-write left beside the targets of
// `fileNames` (links resolved as PictureFileWriter resolves them): files
// named exactly "<target>.part-XXXXXX" that are regular files (not links)
// of this user.  Failures are ignored: a leftover stays for the next time.
void RemoveLeftoverParts(const UnicodeString* fileNames, int count);
