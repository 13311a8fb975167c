#include "Jpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "BmpFormat.h"
#include "FileDescriptor.h"
#include "FileWriter.h"

// libjpeg is C: an error leaves it by longjmp to the setjmp of the one
// function that drives it.  Those driver functions own no object with a
// destructor, so the jump skips nothing; the objects live in their callers.

namespace {

// A progressive file with more scans than this is hostile (each scan
// revisits the whole picture); real encoders write about ten.
constexpr int kMaxScans = 1000;
constexpr size_t kIoBuffer = size_t(256) << 10;
constexpr int kMaxSide = 65500;  // libjpeg's limit

enum class Fault { None, Codec, Truncated, ReadError, WriteError, OutOfMemory };

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer is ours
    jmp_buf jump;
    Fault fault = Fault::None;
    int error = 0;  // errno of a read error
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void Fail(j_common_ptr cinfo, Fault fault) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->fault = fault;
    if (fault == Fault::Codec) {
        (*cinfo->err->format_message)(cinfo, err->message);
        if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) err->fault = Fault::OutOfMemory;
    }
    std::longjmp(err->jump, 1);
}

void OnError(j_common_ptr cinfo) { Fail(cinfo, Fault::Codec); }

// Warnings about corrupt data where pixels would be missing end the decode;
// other warnings (extraneous bytes, odd marker versions) are harmless.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC || code == JWRN_JPEG_EOF) Fail(cinfo, Fault::Codec);
}

bool ArithmeticScanCutAtMarker(j_decompress_ptr cinfo);

// Called before each row of blocks that libjpeg decodes.
void OnProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        err->fault = Fault::Codec;
        std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
    if (ArithmeticScanCutAtMarker(d)) Fail(cinfo, Fault::Truncated);
}

void InstallErrorManager(ErrorManager& err, jpeg_progress_mgr& progress) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    progress = jpeg_progress_mgr{};
    progress.progress_monitor = OnProgress;
}

// ---- reading ----------------------------------------------------------------

struct Source {
    jpeg_source_mgr pub;
    int fd = -1;
    unsigned char* buffer = nullptr;
    bool hitEnd = false;  // the file ended; libjpeg was handed a made-up EOI
    uint64_t fileSize = 0;
    int eoiAhead = -1;  // an EOI marker lies ahead in the file: 1, 0, or -1 not looked for yet
};

// Whether the file holds an EOI marker after what was read so far: then the
// data before it is whole, whatever bytes (padding, a camera's trailer)
// follow it.  No EOI can lie inside coded data, where every 0xFF byte is
// followed by 0 or a restart marker.  Looked for once, and only when coded
// data stopped early at a marker, so the rest of the file is read at most
// once more.
bool EoiAhead(Source* src) {
    if (src->eoiAhead >= 0) return src->eoiAhead == 1;
    src->eoiAhead = 0;
    const off_t at = ::lseek(src->fd, 0, SEEK_CUR);
    if (at < 0 || static_cast<uint64_t>(at) < src->pub.bytes_in_buffer) return false;
    uint64_t pos = static_cast<uint64_t>(at) - src->pub.bytes_in_buffer;
    std::vector<unsigned char> chunk(kIoBuffer);
    bool afterFF = false;
    while (pos < src->fileSize) {
        const ssize_t n = ::pread(src->fd, chunk.data(), chunk.size(), static_cast<off_t>(pos));
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (afterFF && chunk[i] == JPEG_EOI) {
                src->eoiAhead = 1;
                return true;
            }
            afterFF = chunk[i] == 0xFF;
        }
        pos += static_cast<uint64_t>(n);
    }
    return false;
}

// Cut arithmetic-coded data.  The arithmetic decoder warns of nothing:
// where its data stops, at a marker or at the end of the file, it goes on
// with zeros, however many it needs, and makes up the rest of the scan from
// them.  A sound scan ends so too: the encoder leaves out the zero bytes
// that would end the data (a flat stretch of blocks costs next to none),
// and the decoder reads a few bytes ahead, into the marker that follows.
// A cut cannot be told from such a clean end by the data alone, only by
// the marker after it.  Data counts as cut, and is refused before the
// made-up rows are decoded, however many a header claims, when it stops
// - at the end of the file while a scan still wants data (FillInput), even
//   in its last row of blocks: a file cut there by a few bytes would load
//   with made-up pixels.  A file that lacks only its EOI marker is refused
//   so too, as it cannot be told from a cut one;
// - at a marker other than a restart or the EOI before the last row of a
//   scan of block averages (the one scan of a sequential file, the first of
//   a progressive one) in a file with no EOI marker ahead: a later
//   scan's marker, or a header that claims more rows than the data holds,
//   ended it.  Later scans of a progressive file refine detail, which often
//   ends early in a sound file.
bool BeforeLastRow(j_decompress_ptr cinfo) { return cinfo->input_iMCU_row + 1 < cinfo->total_iMCU_rows; }

bool ArithmeticScanCutAtMarker(j_decompress_ptr cinfo) {
    const int marker = cinfo->unread_marker;
    return cinfo->arith_code && cinfo->Ss == 0 && marker != 0 && marker != JPEG_EOI &&
           (marker < JPEG_RST0 || marker > JPEG_RST0 + 7) && BeforeLastRow(cinfo) &&
           !EoiAhead(reinterpret_cast<Source*>(cinfo->src));
}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    for (;;) {
        const ssize_t n = ::read(src->fd, src->buffer, kIoBuffer);
        if (n > 0) {
            src->pub.next_input_byte = src->buffer;
            src->pub.bytes_in_buffer = static_cast<size_t>(n);
            return TRUE;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reinterpret_cast<ErrorManager*>(cinfo->err)->error = errno;
            Fail(reinterpret_cast<j_common_ptr>(cinfo), Fault::ReadError);
        }
        break;
    }
    // End of file.  A Huffman-coded file that lacks only its final EOI
    // marker still holds every pixel, so libjpeg gets a made-up EOI; whether
    // pixels were missing shows in the decoder's own "premature end" warning
    // or, for a file of several scans, in this flag.  Arithmetic-coded data
    // gives no such warning (see the note on cut arithmetic-coded data).
    src->hitEnd = true;
    if (cinfo->arith_code && cinfo->input_iMCU_row < cinfo->total_iMCU_rows)
        Fail(reinterpret_cast<j_common_ptr>(cinfo), Fault::Truncated);
    static const unsigned char eoi[2] = {0xFF, JPEG_EOI};
    src->pub.next_input_byte = eoi;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    while (count > 0) {
        if (static_cast<size_t>(count) <= src->pub.bytes_in_buffer) {
            src->pub.next_input_byte += count;
            src->pub.bytes_in_buffer -= static_cast<size_t>(count);
            return;
        }
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        src->pub.bytes_in_buffer = 0;
        FillInput(cinfo);
    }
}

void TermSource(j_decompress_ptr) {}

// Converts one row of CMYK samples to blue-green-red.  With the Adobe
// marker the samples are stored inverted (0 = full ink), as Adobe writes.
void CmykRow(const unsigned char* s, unsigned char* d, unsigned width, bool inverted) {
    for (unsigned x = 0; x < width; ++x, s += 4, d += 3) {
        unsigned c = s[0], m = s[1], y = s[2], k = s[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        d[0] = static_cast<unsigned char>((y * k + 127) / 255);
        d[1] = static_cast<unsigned char>((m * k + 127) / 255);
        d[2] = static_cast<unsigned char>((c * k + 127) / 255);
    }
}

// Whether the scans read so far gave every coefficient of every component
// its last bit, as the final scan of a progressive file does.  Other files
// of several scans record no such progress: false.
bool EveryCoefficientComplete(j_decompress_ptr cinfo) {
    if (!cinfo->progressive_mode || !cinfo->coef_bits) return false;
    for (int c = 0; c < cinfo->num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo->coef_bits[c][k] != 0) return false;
    return true;
}

bool DecodeJpeg(j_decompress_ptr cinfo, ErrorManager* err, Source* src, TBitmap* picture, const UnicodeString* name) {
    if (setjmp(err->jump)) return false;
    jpeg_read_header(cinfo, TRUE);
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    SizeDecodedBitmap(*picture, static_cast<int>(cinfo->image_width), static_cast<int>(cinfo->image_height), *name);
    jpeg_start_decompress(cinfo);
    // A file of several scans was read whole by now: if it ended early,
    // scans are missing unless every coefficient came at full precision
    // (then only the final EOI was).
    if (src->hitEnd && jpeg_has_multiple_scans(cinfo) && !EveryCoefficientComplete(cinfo))
        Fail(reinterpret_cast<j_common_ptr>(cinfo), Fault::Truncated);

    constexpr unsigned kRows = 16;
    JSAMPROW rows[kRows];
    JSAMPARRAY cmykRows = nullptr;
    if (cmyk)
        cmykRows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * 4, kRows);
    const bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < cinfo->output_height) {
        const unsigned first = cinfo->output_scanline;
        const unsigned n = std::min(kRows, cinfo->output_height - first);
        for (unsigned i = 0; i < n; ++i) rows[i] = cmyk ? cmykRows[i] : picture->ScanLine(static_cast<int>(first + i));
        const unsigned got = jpeg_read_scanlines(cinfo, rows, n);
        if (got == 0) Fail(reinterpret_cast<j_common_ptr>(cinfo), Fault::Truncated);
        if (cmyk)
            for (unsigned i = 0; i < got; ++i)
                CmykRow(cmykRows[i], picture->ScanLine(static_cast<int>(first + i)), cinfo->output_width, inverted);
    }
    // Every pixel is out; what follows the last scan does not matter, so
    // the file is not read on to its EOI.
    jpeg_abort_decompress(cinfo);
    return true;
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// ---- writing ----------------------------------------------------------------

struct Destination {
    jpeg_destination_mgr pub;
    PictureFileWriter* out = nullptr;
    unsigned char* buffer = nullptr;
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<Destination*>(cinfo->dest);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kIoBuffer;
}

boolean EmptyOutput(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<Destination*>(cinfo->dest);
    if (!dst->out->Write(dst->buffer, kIoBuffer)) Fail(reinterpret_cast<j_common_ptr>(cinfo), Fault::WriteError);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kIoBuffer;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<Destination*>(cinfo->dest);
    if (!dst->out->Write(dst->buffer, kIoBuffer - dst->pub.free_in_buffer))
        Fail(reinterpret_cast<j_common_ptr>(cinfo), Fault::WriteError);
}

bool EncodeJpeg(j_compress_ptr cinfo, ErrorManager* err, const TBitmap* picture) {
    if (setjmp(err->jump)) return false;
    cinfo->image_width = static_cast<JDIMENSION>(picture->Width());
    cinfo->image_height = static_cast<JDIMENSION>(picture->Height());
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;  // the bitmap's rows as they are
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, JCS_YCbCr);
    jpeg_set_quality(cinfo, 90, TRUE);
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
    cinfo->dct_method = JDCT_FLOAT;
    cinfo->optimize_coding = FALSE;
    cinfo->arith_code = FALSE;
    cinfo->restart_interval = 0;
    cinfo->write_JFIF_header = TRUE;
    cinfo->JFIF_major_version = 1;
    cinfo->JFIF_minor_version = 1;
    cinfo->density_unit = 0;
    cinfo->X_density = 1;
    cinfo->Y_density = 1;
    cinfo->write_Adobe_marker = FALSE;
    jpeg_start_compress(cinfo, TRUE);
    constexpr unsigned kRows = 16;
    JSAMPROW rows[kRows];
    while (cinfo->next_scanline < cinfo->image_height) {
        const unsigned first = cinfo->next_scanline;
        const unsigned n = std::min(kRows, cinfo->image_height - first);
        for (unsigned i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(picture->ScanLine(static_cast<int>(first + i)));
        jpeg_write_scanlines(cinfo, rows, n);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

struct Compressor {
    jpeg_compress_struct cinfo{};
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

}  // namespace

namespace {

// An open JPEG file with libjpeg's decompressor set up to read it.
class JpegReader {
public:
    explicit JpegReader(const UnicodeString& fileName)
        : name_(fileName), fd_(OpenPictureFile(fileName, &size_)) {
        src.fileSize = size_;
        InstallErrorManager(err, progress_);
        d_.cinfo.err = &err.pub;
        jpeg_create_decompress(&d_.cinfo);
        d_.cinfo.progress = &progress_;
        src.fd = fd_.get();
        src.buffer = buffer_.data();
        src.pub.init_source = InitSource;
        src.pub.fill_input_buffer = FillInput;
        src.pub.skip_input_data = SkipInput;
        src.pub.resync_to_restart = jpeg_resync_to_restart;
        src.pub.term_source = TermSource;
        src.pub.next_input_byte = nullptr;
        src.pub.bytes_in_buffer = 0;
        d_.cinfo.src = &src.pub;
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    j_decompress_ptr cinfo() { return &d_.cinfo; }

    // Throws what made the decoder stop.
    [[noreturn]] void ThrowFault() {
        // Running out of data is the cause of whatever libjpeg made of it.
        if (src.hitEnd && err.fault == Fault::Codec) err.fault = Fault::Truncated;
        switch (err.fault) {
            case Fault::ReadError:
                throw EFileError(Format("Cannot read file '%s': %s", name_.c_str(), std::strerror(err.error)));
            case Fault::OutOfMemory:
                throw EOutOfMemory(Format("Cannot load '%s': %s", name_.c_str(), err.message));
            case Fault::Truncated:
                throw EInvalidGraphic(Format("Invalid JPEG file '%s': file truncated", name_.c_str()));
            default:
                throw EInvalidGraphic(Format("Invalid JPEG file '%s': %s", name_.c_str(), err.message));
        }
    }

    ErrorManager err;
    Source src;

private:
    const UnicodeString& name_;
    uint64_t size_ = 0;
    UniqueFd fd_;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kIoBuffer);
    jpeg_progress_mgr progress_;
    Decompressor d_;
};

// Reads the headers up to the first scan.  A file of several scans keeps
// every coefficient of the picture in memory until its last scan.
bool ReadJpegInfo(j_decompress_ptr cinfo, ErrorManager* err, TPictureInfo* info) {
    if (setjmp(err->jump)) return false;
    jpeg_read_header(cinfo, TRUE);
    info->Width = static_cast<int>(cinfo->image_width);
    info->Height = static_cast<int>(cinfo->image_height);
    uint64_t bytes = kIoBuffer;
    if (jpeg_has_multiple_scans(cinfo)) {
        for (int c = 0; c < cinfo->num_components; ++c) {
            const jpeg_component_info& comp = cinfo->comp_info[c];
            const uint64_t across = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
            const uint64_t down = (comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor;
            bytes += across * down * sizeof(JBLOCK);
        }
    }
    // Sample rows of a few block rows for each component, and the CMYK strip.
    bytes += uint64_t(cinfo->image_width) * 4 * 64;
    info->DecoderBytes = bytes;
    return true;
}

}  // namespace

void TJPEGImage::LoadFromFile(const UnicodeString& fileName) {
    picture_.SetSize(0, 0);
    JpegReader r(fileName);
    bool ok = false;
    try {
        ok = DecodeJpeg(r.cinfo(), &r.err, &r.src, &picture_, &fileName);
    } catch (...) {
        picture_.SetSize(0, 0);
        throw;
    }
    if (ok) return;
    picture_.SetSize(0, 0);
    r.ThrowFault();
}

TPictureInfo TJPEGImage::ReadInfo(const UnicodeString& fileName) {
    JpegReader r(fileName);
    TPictureInfo info;
    if (!ReadJpegInfo(r.cinfo(), &r.err, &info)) r.ThrowFault();
    return info;
}

namespace {
void CheckSavable(const TBitmap& picture, const UnicodeString& fileName) {
    if (picture.Width() == 0 || picture.Height() == 0)
        throw EInvalidGraphic(Format("Cannot save '%s' as JPEG: the picture is empty", fileName.c_str()));
    if (picture.Width() > kMaxSide || picture.Height() > kMaxSide)
        throw EInvalidGraphic(Format("Cannot save '%s' as JPEG: a JPEG picture has at most %d pixels a side",
                                     fileName.c_str(), kMaxSide));
}
}  // namespace

void TJPEGImage::SaveToFile(const UnicodeString& fileName) const {
    CheckSavable(picture_, fileName);
    PictureFileWriter out(fileName);
    SaveToWriter(out);
    out.Commit();
}

void TJPEGImage::SaveToWriter(PictureFileWriter& out) const {
    const UnicodeString& fileName = out.FileName();
    CheckSavable(picture_, fileName);
    std::vector<unsigned char> buffer(kIoBuffer);
    ErrorManager err;
    jpeg_progress_mgr progress;
    Destination dst;
    Compressor c;
    InstallErrorManager(err, progress);
    c.cinfo.err = &err.pub;
    jpeg_create_compress(&c.cinfo);
    dst.out = &out;
    dst.buffer = buffer.data();
    dst.pub.init_destination = InitDestination;
    dst.pub.empty_output_buffer = EmptyOutput;
    dst.pub.term_destination = TermDestination;
    c.cinfo.dest = &dst.pub;
    if (!EncodeJpeg(&c.cinfo, &err, &picture_)) {
        if (err.fault == Fault::WriteError) out.ThrowWriteError();
        if (err.fault == Fault::OutOfMemory)
            throw EOutOfMemory(Format("Cannot save '%s': %s", fileName.c_str(), err.message));
        throw EInvalidGraphic(Format("Cannot save '%s' as JPEG: %s", fileName.c_str(), err.message));
    }
}

void TJPEGImage::Assign(const TBitmap* source) {
    if (!source) {
        picture_.SetSize(0, 0);
        return;
    }
    picture_.Assign(source);
}

void TJPEGImage::AssignTo(TBitmap* dest) const {
    if (dest) dest->Assign(&picture_);
}
