// Windows BMP files for TBitmap.
#pragma once

#include "Graphics.h"

// Reads a BMP file into `out` as 24-bit rows.  Throws EFileError (cannot
// open or read) or EInvalidGraphic (not a BMP, truncated, corrupt,
// unsupported) with the file's name in the message.
void ReadBmpFile(const UnicodeString& fileName, TBitmap& out);
// Decodes BMP bytes held in memory; `name` only labels errors.
void DecodeBmp(const unsigned char* data, size_t size, const UnicodeString& name, TBitmap& out);
// Writes `bmp` as an uncompressed 24-bit bottom-up BMP (BITMAPINFOHEADER),
// creating or replacing the file.  Throws EFileError naming the file.
void WriteBmpFile(const UnicodeString& fileName, const TBitmap& bmp);
