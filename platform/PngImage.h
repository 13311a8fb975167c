// PNG pictures over libpng and zlib.
#pragma once

#include "Graphics.h"

class PictureFileWriter;

// Holds one picture as 24-bit rows; reads and writes it as a PNG file.
//
//   TPngImage png;
//   png.LoadFromFile("pano.png");   // decode
//   png.AssignTo(&layer);           // copy into a bitmap
//   png.Assign(&layer);             // copy a bitmap in ...
//   png.SaveToFile("out.png");      // ... and encode it
class TPngImage {
public:
    TPngImage() = default;
    TPngImage(const TPngImage&) = delete;
    TPngImage& operator=(const TPngImage&) = delete;

    // Decodes the file at full size.  Every colour type and depth becomes
    // 24-bit rows: palettes and grayscale are expanded, 16-bit samples are
    // rounded to 8 bits, interlaced files are put together, and alpha (an
    // alpha channel or a tRNS chunk) is composited over white.  Text,
    // suggested-palette and calibration chunks (tEXt, zTXt, iTXt, sPLT, pCAL,
    // sCAL) are skipped unread, so the length they claim costs no memory;
    // one that claims more bytes than the file holds before the image data
    // makes the file truncated.  Reading stops after the last row of pixels:
    // chunks after the image data are not read.  Throws EFileError (cannot
    // open or read), EInvalidGraphic (not a PNG, corrupt or truncated) or
    // EOutOfMemory, each naming the file; the held picture is then empty.
    void LoadFromFile(const UnicodeString& fileName);

    // Encodes the held picture: 8-bit truecolour (colour type 2), no alpha,
    // not interlaced, filter type 1 (Sub) on every row, deflated by zlib at
    // level 7 with the default window, memory level and strategy, in IDAT
    // chunks of at most 65,535 bytes; only IHDR, IDAT and IEND chunks.
    // Two exceptions come from libpng: a picture one pixel wide gets filter
    // type 0 (None) on every row, where Sub would change no byte; and when
    // the filtered rows total at most 16 KiB, the zlib header names the
    // smallest window that holds them (a power of two, at least 256 bytes)
    // instead of 32 KiB; the compressed data are those of the default window.
    // An existing file is replaced only once the new one is complete.
    // Throws EInvalidGraphic (empty picture) or EFileError, naming the file.
    void SaveToFile(const UnicodeString& fileName) const;
    // Encodes the held picture as SaveToFile does into `out`, which the
    // caller then finishes (Commit(), or Finish() and ReplaceTogether():
    // FileWriter.h, FileSet.h).
    void SaveToWriter(PictureFileWriter& out) const;

    // The file's size and its decoder's own memory, from its headers alone
    // (the chunks LoadFromFile skips are skipped here too).  Throws as
    // LoadFromFile does for a file whose headers cannot be read.
    static TPictureInfo ReadInfo(const UnicodeString& fileName);

    // Takes a copy of the bitmap (nullptr: the picture becomes empty).
    void Assign(const TBitmap* source);
    // Copies the held picture into `dest` (nullptr: nothing happens).
    void AssignTo(TBitmap* dest) const;

    int Width() const { return picture_.Width(); }
    int Height() const { return picture_.Height(); }
    bool Empty() const { return picture_.Width() == 0 || picture_.Height() == 0; }

private:
    TBitmap picture_;
};
