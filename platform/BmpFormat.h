// Windows BMP files for TBitmap.  They are saved through the file writer
// (FileWriter.h), whose rules apply to every picture this layer saves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FileWriter.h"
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
// Writes `bmp` as an uncompressed 24-bit bottom-up BMP with a
// BITMAPINFOHEADER, row padding as zeros, creating or replacing the file
// through PictureFileWriter.  Throws EFileError naming the file (or
// EInvalidGraphic for a picture too large for the format).
void WriteBmpFile(const UnicodeString& fileName, const TBitmap& bmp, FileAccess access = FileAccess::Default);
// The same file's bytes into `out`, which the caller then finishes.
void WriteBmp(PictureFileWriter& out, const TBitmap& bmp);

// Sizes `bmp` for a picture decoded from `fileName`.  Throws EOutOfMemory
// naming the file when the picture needs more memory than the machine has
// or the allocation fails (the bitmap is then unchanged).
void SizeDecodedBitmap(TBitmap& bmp, int width, int height, const UnicodeString& fileName);
