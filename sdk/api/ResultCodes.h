// The ledger of the C interface's result codes: one table, one text function over it.
#pragma once

#include <span>

namespace OrvApi {

struct ResultCodeInfo {
    int value;
    const char* name; // "ORV_OK", ...
    const char* text; // when it is returned
};

// Every code the library itself produces, in ascending order. Append only.
std::span<const ResultCodeInfo> ResultCodes();

// The entry of a code, or nullptr for a code the library does not produce (a server
// Result or a storage error number passed through).
const ResultCodeInfo* FindResultCode(int value);

// A readable text for any result code: the table's, else the storage client's own text for
// its error numbers, else a note that the code was passed through from the server.
const char* ResultCodeText(int value);

} // namespace OrvApi
