// The fixed-layout records the reader decodes, and the RK number encoding. Each Decode reads a
// record body (CONTINUE bodies appended) and returns XLS_E_RECORD_SIZE when the body is shorter
// than the fields it needs; a longer body is fine, its tail belongs to later formats.
#pragma once

#include "platform/comlite/hresult.h"
#include "xlsbiff/Record.h"
#include "xlsbiff/SheetGrid.h"

#include <cstdint>
#include <string>

namespace XlsBiff {

// Starts a substream. Only version and type are needed: the rest is decoded when present.
struct BOF {
    static constexpr std::uint16_t kBiff8 = 0x0600;
    static constexpr std::uint16_t kGlobals = 0x0005;
    static constexpr std::uint16_t kWorksheet = 0x0010;
    static constexpr std::uint16_t kChart = 0x0020;

    std::uint16_t version = 0;
    std::uint16_t type = 0;
    std::uint16_t build = 0;
    std::uint16_t year = 0;
    std::uint32_t history = 0;
    std::uint32_t lowestVersion = 0;

    HRESULT Decode(const Record& record);
};

// The used range of a worksheet: rows [firstRow, lastRowPlus1), columns [firstColumn,
// lastColumnPlus1).
struct Dimensions {
    std::uint32_t firstRow = 0;
    std::uint32_t lastRowPlus1 = 0;
    std::uint16_t firstColumn = 0;
    std::uint16_t lastColumnPlus1 = 0;

    HRESULT Decode(const Record& record);
};

// One entry of the globals' sheet list: where the sheet's BOF sits in the stream, and its name.
struct BoundSheet {
    std::uint32_t position = 0;
    std::uint8_t visibility = 0;
    std::uint8_t type = 0; // 0 worksheet, 1 macro sheet, 2 chart, 6 module
    std::u16string name;

    HRESULT Decode(const Record& record);
};

// An RK number (the published BIFF8 encoding): bit 1 set, a 30-bit signed integer in the upper
// bits; clear, the upper 30 bits of an IEEE double whose other bits are zero. Bit 0 set divides
// the number by 100. An unscaled integer gives an Integer cell, anything else a Double cell.
CellValue DecodeRK(std::uint32_t rk);

} // namespace XlsBiff
