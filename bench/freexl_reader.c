/* The comparison reader of bench_xlsbiff: freexl opening a workbook and fetching every cell of
   its first worksheet, as a caller building a receiver list would. */
#include <freexl.h>

/* The number of cells that hold a value, or -1 when freexl cannot open or read the file. */
long FreexlReadFirstSheet(const char* path)
{
    const void* handle = 0;
    if (freexl_open(path, &handle) != FREEXL_OK) {
        if (handle) {
            freexl_close(handle);
        }
        return -1;
    }
    long values = -1;
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(handle, 0) == FREEXL_OK &&
        freexl_worksheet_dimensions(handle, &rows, &columns) == FREEXL_OK) {
        values = 0;
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue value;
                if (freexl_get_cell_value(handle, r, c, &value) == FREEXL_OK &&
                    value.type != FREEXL_CELL_NULL) {
                    ++values;
                }
            }
        }
    }
    freexl_close(handle);
    return values;
}
