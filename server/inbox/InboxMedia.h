// What the inbox page shows of stored attachments: A-law voice as a WAV file a browser plays,
// fax TIFF pages as PNG images. Both read a file and build the answer in memory, bounded.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/file/RegularFile.h"

#include <cstdint>
#include <string>

namespace OrvServer {

// Voice files past this many bytes are not converted for the page (over an hour at 8 kHz).
constexpr std::uint64_t kMostInboxVoiceBytes = 32u * 1024u * 1024u;
// Fax pages wider or taller than this are not rendered (a fax page is 1728 x about 2300).
constexpr std::uint32_t kMostInboxPageSide = 8192;

// The headerless 8 kHz A-law file at `path` as a 16-bit mono WAV file. E_INVALIDARG for a file
// that cannot be read or is larger than kMostInboxVoiceBytes.
HRESULT AlawFileToWav(const std::string& path, std::string* wav);
// The same from a file opened for reading (read from where it stands; *file is consumed).
HRESULT AlawFileToWav(Platform::CRegularFile& file, std::string* wav);

// Page `page` (from 0) of the TIFF file at `path` as an 8-bit grey PNG image. *pages (optional)
// gets the file's page count. E_INVALIDARG for a file libtiff cannot read, a page past the
// last or a page larger than kMostInboxPageSide on a side.
HRESULT TiffPageToPng(const std::string& path, int page, std::string* png, int* pages);
// The same from a file opened for reading (from its start, whatever was read of it); the
// file stays open and owned by the caller.
HRESULT TiffPageToPng(const Platform::CRegularFile& file, int page, std::string* png, int* pages);

} // namespace OrvServer
