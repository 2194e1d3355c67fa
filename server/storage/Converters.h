// The server's conversions: text to speech as 8 kHz A-law (".pcm") with espeak-ng, and text
// or TIFF images to a multi-page fax TIFF (CCITT G4, 204 x 196 dpi) with libtiff. Each writes
// `outPath` whole or not at all (a temporary name renamed into place), and may run on any thread:
// the speech engine is process-wide state, so speech conversions are serialised inside.
#pragma once

#include "platform/comlite/hresult.h"
#include "platform/file/RegularFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace OrvServer {

// Speaks `text` (UTF-8) with a female or male English voice. *bytes: the file's size, one byte
// per sample at 8000 samples per second. E_INVALIDARG for empty text; E_FAIL when the engine
// cannot start (no voice data) or produced no sound.
HRESULT SpeakToAlaw(const std::string& text, bool female, const std::string& outPath,
                    std::uint64_t* bytes);

// One fax document: an optional cover page with `cover`, then the pages of each source in
// order. A source is a TIFF file (every page of it, thresholded to black and white) or text
// (drawn as server/storage/FaxText.h lays it out). *pages: the pages written.
struct FaxSource {
    bool isTiff = false;
    std::string tiffPath; // isTiff
    std::string text;     // !isTiff
};
HRESULT MakeFax(const std::string& cover, const std::vector<FaxSource>& sources,
                const std::string& outPath, int* pages);

// The text a converted file was made from, kept beside it as `convertedPath` + ".txt" (UTF-8, as
// FaxReadableText reads it): a voice or fax message names the converted file and carries none
// of its text, so the inbox shows this instead. Written whole or not at all.
HRESULT KeepSourceText(const std::string& convertedPath, const std::string& text);
// At most `most` bytes of a kept text, from its file opened by the caller (the inbox opens it
// as every stored file, without following links), cut at a character's start; false when it
// cannot be read.
bool ReadSourceText(Platform::CRegularFile& kept, std::size_t most, std::string* text);
// The same for the text kept beside `convertedPath`; false when none was kept.
bool ReadSourceText(const std::string& convertedPath, std::size_t most, std::string* text);

// Pages of a TIFF file, for tests; 0 when it cannot be read.
int TiffPageCount(const std::string& path);

} // namespace OrvServer
