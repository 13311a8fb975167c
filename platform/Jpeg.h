// JPEG pictures over libjpeg (6b interface, libjpeg-turbo).
#pragma once

#include "Graphics.h"

class PictureFileWriter;

// Holds one picture as 24-bit rows; reads and writes it as a JPEG file.
//
//   TJPEGImage jpeg;
//   jpeg.LoadFromFile("pano.jpg");   // decode
//   jpeg.AssignTo(&layer);           // copy into a bitmap
//   jpeg.Assign(&layer);             // copy a bitmap in ...
//   jpeg.SaveToFile("out.jpg");      // ... and encode it
class TJPEGImage {
public:
    TJPEGImage() = default;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Decodes the file at full size.  Colour (YCbCr or RGB), grayscale and
    // CMYK/YCCK files (inverted as Adobe writes them when the Adobe marker
    // is present) all become 24-bit rows, Huffman- or arithmetic-coded,
    // sequential or progressive.  A cut file is "file truncated" whatever
    // its coding.  A Huffman-coded file that lacks only its final EOI marker
    // loads; an arithmetic-coded one whose data runs into the end of the
    // file is refused as truncated, since its decoder cannot tell a clean
    // end from a cut and would make up the missing pixels.
    // Throws EFileError (cannot open or read), EInvalidGraphic (not a JPEG,
    // corrupt, or truncated so that pixels are missing) or EOutOfMemory,
    // each naming the file; the held picture is then empty.
    void LoadFromFile(const UnicodeString& fileName);

    // Encodes the held picture: sequential baseline JPEG, quality 90 with
    // baseline-limited tables, YCbCr 4:2:0, the standard Huffman tables,
    // floating-point DCT, JFIF 1.01 header with density unit 0 and 1:1.
    // An existing file is replaced only once the new one is complete.
    // Throws EInvalidGraphic (empty picture or a side over 65,500 pixels)
    // or EFileError, naming the file.
    void SaveToFile(const UnicodeString& fileName) const;
    // Encodes the held picture as SaveToFile does into `out`, which the
    // caller then finishes (Commit(), or Finish() and ReplaceTogether():
    // FileWriter.h, FileSet.h).
    void SaveToWriter(PictureFileWriter& out) const;

    // The file's size and its decoder's own memory, from its headers alone.
    // Throws as LoadFromFile does for a file whose headers cannot be read.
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
