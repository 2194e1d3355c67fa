// The codes the workbook reader returns. Append only: callers and tests name them.
//
// Damaged files are ordinary input here, so each kind of damage has its own code; none of them
// is ever returned after a partial read is delivered as a success.
#pragma once

#include "platform/comlite/hresult.h"

namespace XlsBiff {

// Structured-storage codes, with the meaning the Windows storage interfaces give them.
constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002u);  // no entry of that name
constexpr HRESULT STG_E_PATHNOTFOUND = MakeHResult(0x80030003u);  // a path step is not a storage
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);     // file ends inside needed data
constexpr HRESULT STG_E_INVALIDHEADER = MakeHResult(0x800300FBu); // not a compound document

// The container's own findings (interface-specific facility).
constexpr HRESULT XLS_E_SECTOR_SIZE = MakeHResult(0x80041B01u);     // sector shift not 9 or 12,
                                                                    // or mini sector shift not 6
constexpr HRESULT XLS_E_TABLE_SIZE = MakeHResult(0x80041B02u);      // header counts more table
                                                                    // sectors than the file holds
constexpr HRESULT XLS_E_CHAIN_LOOP = MakeHResult(0x80041B03u);      // a chain visits a sector twice
constexpr HRESULT XLS_E_CHAIN_RANGE = MakeHResult(0x80041B04u);     // a chain leaves its table or
                                                                    // the file, or ends too early
constexpr HRESULT XLS_E_STREAM_SIZE = MakeHResult(0x80041B05u);     // size beyond what file holds
constexpr HRESULT XLS_E_DIRECTORY = MakeHResult(0x80041B06u);       // entry 0 not the root, a link
                                                                    // outside the directory, a
                                                                    // root or unused entry linked
constexpr HRESULT XLS_E_DIRECTORY_CYCLE = MakeHResult(0x80041B07u); // tree reaches an entry twice

// The workbook stream's findings.
constexpr HRESULT XLS_E_TRUNCATED = MakeHResult(0x80041B10u);   // record or substream cut off
constexpr HRESULT XLS_E_RECORD_SIZE = MakeHResult(0x80041B11u); // record shorter than its fields
constexpr HRESULT XLS_E_SST = MakeHResult(0x80041B12u);         // string table inconsistent
constexpr HRESULT XLS_E_SST_INDEX = MakeHResult(0x80041B13u);   // cell names a missing string
constexpr HRESULT XLS_E_ENCRYPTED = MakeHResult(0x80041B14u);   // workbook is password-protected
constexpr HRESULT XLS_E_VERSION = MakeHResult(0x80041B15u);     // first BOF is not BIFF8
constexpr HRESULT XLS_E_SUBSTREAM = MakeHResult(0x80041B16u);   // a second globals substream

// The symbol of a code above ("XLS_E_SST", ...), or nullptr for any other code. For dumps and
// test messages; the texts for people live with the library's other error texts.
const char* ErrorName(HRESULT hr);

} // namespace XlsBiff
