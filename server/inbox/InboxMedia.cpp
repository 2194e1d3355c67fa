/*
 * Turns stored attachments into what a browser can show. Headerless A-law voice becomes a 16-bit
 * mono 8 kHz WAV built whole in memory, and one page of a TIFF fax becomes an 8-bit grey PNG. The
 * path overloads open the file and pass it to the file overloads, which do the work and check the
 * size limits before they allocate.
 */
#include "server/inbox/InboxMedia.h"

#include "audio/ALaw.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace OrvServer {

namespace {

// Writes the low `bytes` bytes of value in little-endian order, as WAV header fields need: 16000
// with 4 bytes gives 80 3E 00 00.
void PutLe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Deleter that closes the TIFF handle, and with it the descriptor libtiff owns, on every return
// path.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libpng write callback: appends each encoded chunk to the std::string set as the io pointer.
void AppendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// libpng reports errors by longjmp; nothing with a destructor may live between the setjmp
// and the calls that can jump, so the rows are prepared by the caller.
bool EncodeGrey(std::uint32_t width, std::uint32_t height, std::vector<png_bytep>& rows,
                std::string* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    // A longjmp from any later libpng call comes back here with a nonzero setjmp result, and both
    // structs are freed.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, &AppendPng, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The row pointers point into the caller's grey buffer, which must stay alive until
    // png_write_png returns.
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

HRESULT AlawFileToWav(const std::string& path, std::string* wav)
{
    Platform::CRegularFile file;
    if (file.Open(path.c_str()) != 0)
        return E_INVALIDARG;
    return AlawFileToWav(file, wav);
}

HRESULT AlawFileToWav(Platform::CRegularFile& file, std::string* wav)
{
    // The limit is checked before the buffer is allocated, so one read never asks for more than 32
    // MiB.
    if (!file.IsOpen() || file.Remaining() > kMostInboxVoiceBytes)
        return E_INVALIDARG;
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(file.Remaining()));
    if (!codes.empty() && file.ReadExact(codes.data(), codes.size()) != 0)
        return E_INVALIDARG;

    // Each A-law byte decodes to one 16-bit sample. One second (8000 bytes) gives 16000 data
    // bytes, a RIFF size of 16036 and a 16044-byte file with the 44-byte header. Even 32 MiB
    // doubled fits in uint32.
    const auto dataBytes = static_cast<std::uint32_t>(codes.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    out.append("RIFF");
    PutLe(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    PutLe(out, 16, 4);    // format block size
    PutLe(out, 1, 2);     // PCM
    PutLe(out, 1, 2);     // mono
    PutLe(out, 8000, 4);  // samples per second
    PutLe(out, 16000, 4); // bytes per second
    PutLe(out, 2, 2);     // block alignment
    PutLe(out, 16, 2);    // bits per sample
    out.append("data");
    PutLe(out, dataBytes, 4);
    const std::size_t header = out.size();
    out.resize(header + dataBytes);
    Audio::AlawDecodeToLittleEndian(codes.data(), codes.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data() + header));
    *wav = std::move(out);
    return S_OK;
}

HRESULT TiffPageToPng(const std::string& path, int page, std::string* png, int* pages)
{
    Platform::CRegularFile file;
    if (file.Open(path.c_str()) != 0)
        return E_INVALIDARG;
    return TiffPageToPng(file, page, png, pages);
}

HRESULT TiffPageToPng(const Platform::CRegularFile& file, int page, std::string* png, int* pages)
{
    // Null handlers stop libtiff from printing warnings and errors; failures show only in return
    // values.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    if (!file.IsOpen())
        return E_INVALIDARG;
    // libtiff closes the descriptor it is given: a duplicate of ours.
    const int fd = ::fcntl(file.Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return E_OUTOFMEMORY;
    ::lseek(fd, 0, SEEK_SET); // libtiff reads the header from where the descriptor stands
    // The duplicate shares its file offset with `file`, so the rewind above also moves the
    // caller's position, and a four-byte type check read before it does no harm. From here on, the
    // unique_ptr closes fd on every return.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFFdOpen(fd, "attachment", "r"));
    if (!tiff) {
        ::close(fd);
        return E_INVALIDARG;
    }
    const int count = TIFFNumberOfDirectories(tiff.get());
    if (pages != nullptr)
        *pages = count;
    // Page -1 is how a caller asks for the count alone: *pages is already set, and E_INVALIDARG
    // comes back here.
    if (page < 0 || page >= count || TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page)) == 0)
        return E_INVALIDARG;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    // Bounds are checked before allocating: at most 8192 by 8192 pixels, 256 MiB of RGBA.
    if (width == 0 || height == 0 || width > kMostInboxPageSide || height > kMostInboxPageSide)
        return E_INVALIDARG;
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * height);
    if (TIFFReadRGBAImageOriented(tiff.get(), width, height, rgba.data(), ORIENTATION_TOPLEFT, 0) ==
        0)
        return E_INVALIDARG;
    std::vector<std::uint8_t> grey(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        const std::uint32_t p = rgba[i];
        // The weights add up to 100, so white stays 255; pure red (255,0,0) becomes 76.
        grey[i] = static_cast<std::uint8_t>(
            (TIFFGetR(p) * 30 + TIFFGetG(p) * 59 + TIFFGetB(p) * 11) / 100);
    }
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = grey.data() + static_cast<std::size_t>(y) * width;
    std::string out;
    if (!EncodeGrey(width, height, rows, &out))
        return E_FAIL;
    *png = std::move(out);
    return S_OK;
}

} // namespace OrvServer
