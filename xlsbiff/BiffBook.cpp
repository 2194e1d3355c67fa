#include "xlsbiff/BiffBook.h"

#include "xlsbiff/CompoundFile.h"
#include "xlsbiff/Record.h"
#include "xlsbiff/ReleaseMemory.h"
#include "xlsbiff/XlsErrors.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace XlsBiff {

namespace {

constexpr char16_t kWorkbookStream[] = u"Workbook";
constexpr std::size_t kSmallestCellRecord = 14; // header and row, column, format, RK

// Passes over a substream whose BOF was just read, nested ones included, up to its EOF.
HRESULT SkipSubstream(RecordReader& reader)
{
    Record record;
    for (std::size_t depth = 1; depth > 0;) {
        if (reader.AtEnd()) {
            return XLS_E_TRUNCATED;
        }
        const HRESULT hr = reader.Read(record);
        if (FAILED(hr)) {
            return hr;
        }
        depth += record.code == Code::BOF ? 1 : 0;
        depth -= record.code == Code::EOFRecord ? 1 : 0;
    }
    return S_OK;
}

} // namespace

void BiffBook::Close()
{
    ReleaseMemory(sheets_);
    ReleaseMemory(sheetList_);
    strings_.Clear();
}

HRESULT BiffBook::Load(std::u16string_view path)
{
    Close();
    CompoundFile container; // closed when Load returns
    CompoundFile::StreamCursor stream;
    HRESULT hr = container.Open(path);
    if (SUCCEEDED(hr)) {
        hr = container.OpenStream(kWorkbookStream, stream);
    }
    return FAILED(hr) ? hr : Parse(stream);
}

HRESULT BiffBook::LoadBytes(std::span<const std::uint8_t> file)
{
    Close();
    CompoundFile container;
    CompoundFile::StreamCursor stream;
    HRESULT hr = container.OpenBytes(file);
    if (SUCCEEDED(hr)) {
        hr = container.OpenStream(kWorkbookStream, stream);
    }
    return FAILED(hr) ? hr : Parse(stream);
}

HRESULT BiffBook::LoadWorkbookStream(std::span<const std::uint8_t> stream)
{
    Close();
    return Parse(stream);
}

template <class Source> HRESULT BiffBook::Parse(Source& source)
{
    HRESULT hr = S_OK;
    try {
        RecordReader reader(source);
        hr = ReadBook(reader);
        // The bytes after the last substream taken are read too: a stream that cannot be read
        // whole fails the load wherever the damage lies.
        if (SUCCEEDED(hr)) {
            hr = reader.Finish();
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        Close();
    }
    return hr;
}

HRESULT BiffBook::ReadBook(RecordReader& reader)
{
    HRESULT hr = S_OK;
    Record record;
    bool first = true;
    bool globals = false;
    std::unordered_map<std::uint32_t, std::size_t> names;
    while (SUCCEEDED(hr) && reader.NextIs(Code::BOF)) {
        const std::size_t position = reader.Position();
        BOF bof;
        if (FAILED(hr = reader.Read(record)) || FAILED(hr = bof.Decode(record))) {
            break;
        }
        // Earlier formats keep their text in LABEL records and their strings in a code
        // page: read as BIFF8 they would come out as a sheet of empty cells.
        if (first && bof.version != BOF::kBiff8) {
            hr = XLS_E_VERSION;
            break;
        }
        first = false;
        if (bof.type == BOF::kGlobals) {
            hr = globals ? XLS_E_SUBSTREAM : ReadGlobals(reader);
            globals = true;
            // Sheets find their names by the stream position of their BOF.
            for (std::size_t i = 0; SUCCEEDED(hr) && i < sheetList_.size(); ++i) {
                names.emplace(sheetList_[i].position, i);
            }
        } else if (bof.type == BOF::kWorksheet) {
            SheetGrid& sheet = sheets_.emplace_back();
            const auto named = names.find(static_cast<std::uint32_t>(position));
            if (named != names.end()) {
                sheet.SetName(sheetList_[named->second].name);
            }
            hr = ReadWorksheet(reader, sheet);
        }
    }
    return hr;
}

HRESULT BiffBook::ReadGlobals(RecordReader& reader)
{
    Record record;
    bool haveStrings = false;
    for (;;) {
        if (reader.AtEnd()) {
            return XLS_E_TRUNCATED;
        }
        // The string table reads its own CONTINUE records, piece by piece. Cells point into
        // the table once sheets are read; one table per workbook.
        if (reader.NextIs(Code::SST) && !haveStrings) {
            haveStrings = true;
            const HRESULT hr = strings_.Parse(reader);
            if (FAILED(hr)) {
                return hr;
            }
            continue;
        }
        HRESULT hr = reader.Read(record);
        if (FAILED(hr)) {
            return hr;
        }
        switch (record.code) {
        case Code::EOFRecord:
            return S_OK;
        case Code::BOF:
            hr = SkipSubstream(reader);
            break;
        case Code::FilePass:
            return XLS_E_ENCRYPTED; // every body after this one is enciphered
        case Code::SST:
            hr = XLS_E_SST; // a second table
            break;
        case Code::BoundSheet: {
            BoundSheet entry;
            if (SUCCEEDED(hr = entry.Decode(record))) {
                sheetList_.push_back(std::move(entry));
            }
            break;
        }
        default:
            break;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
}

HRESULT BiffBook::ReadWorksheet(RecordReader& reader, SheetGrid& sheet)
{
    Record record;
    for (;;) {
        if (reader.AtEnd()) {
            return XLS_E_TRUNCATED;
        }
        HRESULT hr = reader.Read(record);
        if (FAILED(hr)) {
            return hr;
        }
        switch (record.code) {
        case Code::EOFRecord:
            sheet.Seal();
            return S_OK;
        case Code::BOF:
            hr = SkipSubstream(reader);
            break;
        case Code::Dimensions: {
            Dimensions dimensions;
            if (SUCCEEDED(hr = dimensions.Decode(record))) {
                sheet.SetDimensions(dimensions.lastRowPlus1, dimensions.lastColumnPlus1);
                // As many values as the used range holds, but no more than the records left
                // in the stream can carry (the smallest cell record takes 14 bytes): a claim
                // of a huge range costs nothing.
                const std::uint64_t range = std::uint64_t{sheet.RowCount()} * sheet.ColumnCount();
                sheet.Reserve(static_cast<std::size_t>(
                    std::min<std::uint64_t>(range, reader.Remaining() / kSmallestCellRecord)));
            }
            break;
        }
        case Code::RK:
        case Code::MulRK:
        case Code::Number:
        case Code::BoolErr:
        case Code::LabelSST:
            hr = ReadCell(record, sheet);
            break;
        default:
            break; // FORMULA and what follows it, BLANK, LABEL, ROW, DBCELL, ...
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
}

HRESULT BiffBook::ReadCell(const Record& record, SheetGrid& sheet) const
{
    const std::uint8_t* d = record.data.data();
    const std::size_t n = record.data.size();
    if (n < 6) {
        return XLS_E_RECORD_SIZE;
    }
    const std::uint16_t row = Le16(d);
    const std::uint16_t column = Le16(d + 2);
    switch (record.code) {
    case Code::RK:
        if (n < 10) {
            return XLS_E_RECORD_SIZE;
        }
        sheet.Put(row, column, DecodeRK(Le32(d + 6)));
        return S_OK;
    case Code::Number:
        if (n < 14) {
            return XLS_E_RECORD_SIZE;
        }
        sheet.Put(row, column, CellValue::MakeDouble(LeDouble(d + 6)));
        return S_OK;
    case Code::BoolErr:
        if (n < 8) {
            return XLS_E_RECORD_SIZE;
        }
        if (d[7] == 0) { // a boolean; an error code leaves the cell Undefined
            sheet.Put(row, column, CellValue::MakeInteger(d[6]));
        }
        return S_OK;
    case Code::LabelSST: {
        if (n < 10) {
            return XLS_E_RECORD_SIZE;
        }
        const std::uint32_t index = Le32(d + 6);
        if (index >= strings_.Count()) {
            return XLS_E_SST_INDEX;
        }
        sheet.Put(row, column,
                  strings_.IsWide(index) ? CellValue::MakeWString(strings_.Wide(index))
                                         : CellValue::MakeString(strings_.Narrow(index)));
        return S_OK;
    }
    case Code::MulRK: {
        // row, first column, then 6 bytes (format, RK) per column, then the last column.
        const std::size_t columns = (n - 6) / 6;
        const std::uint16_t last = Le16(d + n - 2);
        if (n < 12 || (n - 6) % 6 != 0 || last < column ||
            std::size_t{last} - column + 1 != columns) {
            return XLS_E_RECORD_SIZE;
        }
        for (std::size_t k = 0; k < columns; ++k) {
            sheet.Put(row, static_cast<std::uint16_t>(column + k), DecodeRK(Le32(d + 6 + 6 * k)));
        }
        return S_OK;
    }
    default:
        return S_OK;
    }
}

} // namespace XlsBiff
