/*
 * Decodes BOF, DIMENSIONS and BOUNDSHEET record bodies into their structs, and RK numbers into
 * cells; each Decode checks the body length before reading a field and fails with
 * XLS_E_RECORD_SIZE when the body is too short.
 */
#include "xlsbiff/Records.h"

#include "xlsbiff/XlsErrors.h"

#include <bit>

namespace XlsBiff {

HRESULT BOF::Decode(const Record& record)
{
    const std::uint8_t* d = record.data.data();
    const std::size_t n = record.data.size();
    if (n < 4) {
        return XLS_E_RECORD_SIZE;
    }
    *this = {};
    version = Le16(d);
    type = Le16(d + 2);
    if (n >= 8) {
        build = Le16(d + 4);
        year = Le16(d + 6);
    }
    if (n >= 16) {
        history = Le32(d + 8);
        lowestVersion = Le32(d + 12);
    }
    return S_OK;
}

HRESULT Dimensions::Decode(const Record& record)
{
    const std::uint8_t* d = record.data.data();
    if (record.data.size() < 12) {
        return XLS_E_RECORD_SIZE;
    }
    firstRow = Le32(d);
    lastRowPlus1 = Le32(d + 4);
    firstColumn = Le16(d + 8);
    lastColumnPlus1 = Le16(d + 10);
    return S_OK;
}

HRESULT BoundSheet::Decode(const Record& record)
{
    const std::uint8_t* d = record.data.data();
    const std::size_t n = record.data.size();
    if (n < 8) {
        return XLS_E_RECORD_SIZE;
    }
    position = Le32(d);
    visibility = d[4];
    type = d[5];
    // The name: 8-bit character count, option byte, then Latin-1 bytes or UTF-16 units.
    const std::size_t chars = d[6];
    const bool wide = (d[7] & 0x01) != 0;
    // n >= 8 here, so n - 8 cannot wrap; 5 wide characters need 10 bytes, so the body must be at
    // least 18 bytes.
    if (chars * (wide ? 2 : 1) > n - 8) {
        return XLS_E_RECORD_SIZE;
    }
    name.clear();
    for (std::size_t i = 0; i < chars; ++i) {
        name.push_back(wide ? Le16(d + 8 + 2 * i) : d[8 + i]);
    }
    return S_OK;
}

CellValue DecodeRK(std::uint32_t rk)
{
    const bool scaled = (rk & 0x01) != 0;
    // For rk 0x8F, bits 0 and 1 are set and 0x8F >> 2 is 35; the scaled result is 0.35.
    if (rk & 0x02) {
        const std::int32_t integer = static_cast<std::int32_t>(rk) >> 2; // arithmetic shift
        // Divided, not multiplied by 0.01: 35 * 0.01 is 0.35000000000000003, 35 / 100 is 0.35.
        return scaled ? CellValue::MakeDouble(integer / 100.0) : CellValue::MakeInteger(integer);
    }
    // The mask clears the two flag bits before they become the double's top 32: rk 0x3FF00000
    // gives the bits 0x3FF0000000000000, which is 1.0.
    const double real = std::bit_cast<double>(std::uint64_t{rk & 0xFFFFFFFCu} << 32);
    return CellValue::MakeDouble(scaled ? real / 100.0 : real);
}

} // namespace XlsBiff
