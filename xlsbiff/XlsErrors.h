// The codes the workbook reader returns, each with its symbol and a sentence for people.
//
// Damaged files are ordinary input here, so each kind of damage has its own code; none of them
// is ever returned after a partial read is delivered as a success.
#pragma once

#include "platform/comlite/hresult.h"

#include <span>

// The ledger: symbol, value, and when it is returned, phrased for the person who named the
// file. Append only: callers and tests name the codes, and a code is defined only here, so none
// can lack its name or its sentence.
// clang-format off
#define XLSBIFF_ERROR_LEDGER(X)                                                                    \
    /* Structured-storage codes, with the meaning the Windows storage interfaces give them. */    \
    X(STG_E_FILENOTFOUND, 0x80030002u,                                                             \
      "the container has no stream of that name (a workbook keeps its cells in \"Workbook\")")     \
    X(STG_E_PATHNOTFOUND, 0x80030003u, "a step of the stream's path is not a storage")            \
    X(STG_E_READFAULT, 0x8003001Eu, "the file ends inside data the container needs")               \
    X(STG_E_INVALIDHEADER, 0x800300FBu,                                                            \
      "the file is not a compound document (its first 8 bytes are not the signature)")            \
    /* The container's own findings (interface-specific facility). */                             \
    X(XLS_E_SECTOR_SIZE, 0x80041B01u,                                                              \
      "the container's sectors are neither 512 nor 4096 bytes, or its mini sectors not 64")       \
    X(XLS_E_TABLE_SIZE, 0x80041B02u,                                                               \
      "the header counts more allocation-table sectors than the file holds")                      \
    X(XLS_E_CHAIN_LOOP, 0x80041B03u, "a sector chain of the container visits a sector twice")     \
    X(XLS_E_CHAIN_RANGE, 0x80041B04u,                                                              \
      "a sector chain of the container points outside the file or its table")                     \
    X(XLS_E_STREAM_SIZE, 0x80041B05u,                                                              \
      "a stream claims more bytes than the file or its sector chain holds")                       \
    X(XLS_E_DIRECTORY, 0x80041B06u,                                                                \
      "the container's directory has no root entry, or links outside itself or to an unused "     \
      "entry")                                                                                     \
    X(XLS_E_DIRECTORY_CYCLE, 0x80041B07u, "the container's directory tree reaches an entry twice") \
    /* The workbook stream's findings. */                                                          \
    X(XLS_E_TRUNCATED, 0x80041B10u,                                                                \
      "a record runs past the end of the workbook stream, or a substream has no EOF record")      \
    X(XLS_E_RECORD_SIZE, 0x80041B11u, "a record is shorter than the fields it must hold")         \
    X(XLS_E_SST, 0x80041B12u,                                                                      \
      "the shared string table is inconsistent (strings missing or split, or a second table)")    \
    X(XLS_E_SST_INDEX, 0x80041B13u, "a cell names a shared string the table does not have")       \
    X(XLS_E_ENCRYPTED, 0x80041B14u, "the workbook is password-protected")                         \
    X(XLS_E_VERSION, 0x80041B15u, "the workbook is not BIFF8 but an older format")                \
    X(XLS_E_SUBSTREAM, 0x80041B16u, "the workbook stream holds a second globals substream")
// clang-format on

namespace XlsBiff {

#define XLSBIFF_DEFINE_CODE(symbol, value, text) constexpr HRESULT symbol = MakeHResult(value);
XLSBIFF_ERROR_LEDGER(XLSBIFF_DEFINE_CODE)
#undef XLSBIFF_DEFINE_CODE

struct ErrorInfo {
    HRESULT code;
    const char* name; // "XLS_E_SST"
    const char* text; // a sentence without its final stop: "a record is shorter than ..."
};

// Every code the reader can return: the ledger's in its order, then the system's codes that
// the reader passes on (E_OUTOFMEMORY; from opening a file, HRESULT_FROM_WIN32 of 2, 3, 4, 5,
// E_INVALIDARG; from reading with nothing open, E_UNEXPECTED). Static storage.
std::span<const ErrorInfo> Errors();

// The symbol of a code in Errors() ("XLS_E_SST", "ERROR_FILE_NOT_FOUND", ...), or nullptr for
// any other code. Static storage.
const char* ErrorName(HRESULT hr);

// The sentence of a code in Errors(); for any other code a sentence that says the reader does
// not know it. Never nullptr. Static storage.
const char* ErrorText(HRESULT hr);

} // namespace XlsBiff
