/* The comparison reader of bench_xlsbiff and of freexl_tsv: freexl opening a workbook and
   fetching every cell of its first worksheet, as a caller building a receiver list would. */
#include <freexl.h>
#include <stdio.h>

/* freexl open on `path` with its first worksheet selected and measured; 0, or -1 with nothing
   left open. */
static int OpenFirstSheet(const char* path, const void** handle, unsigned int* rows,
                          unsigned short* columns)
{
    *handle = 0;
    if (freexl_open(path, handle) != FREEXL_OK) {
        if (*handle) {
            freexl_close(*handle);
        }
        return -1;
    }
    if (freexl_select_active_worksheet(*handle, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(*handle, rows, columns) != FREEXL_OK) {
        freexl_close(*handle);
        return -1;
    }
    return 0;
}

/* The number of cells that hold a value, or -1 when freexl cannot open or read the file. */
long FreexlReadFirstSheet(const char* path)
{
    const void* handle = 0;
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (OpenFirstSheet(path, &handle, &rows, &columns) != 0) {
        return -1;
    }
    long values = 0;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value;
            if (freexl_get_cell_value(handle, r, c, &value) == FREEXL_OK &&
                value.type != FREEXL_CELL_NULL) {
                ++values;
            }
        }
    }
    freexl_close(handle);
    return values;
}

/* The first worksheet as text, a row per line, cells joined by TAB (an empty cell is empty
   text); 0, or -1 when freexl cannot open or read the file. */
int FreexlDumpFirstSheet(const char* path, FILE* out)
{
    const void* handle = 0;
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (OpenFirstSheet(path, &handle, &rows, &columns) != 0) {
        return -1;
    }
    int result = 0;
    {
        for (unsigned int r = 0; r < rows && result == 0; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue value;
                if (c > 0) {
                    fputc('\t', out);
                }
                if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK) {
                    result = -1;
                    break;
                }
                switch (value.type) {
                case FREEXL_CELL_INT:
                    fprintf(out, "%d", value.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    fprintf(out, "%.15g", value.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    fputs(value.value.text_value, out);
                    break;
                default:
                    break;
                }
            }
            fputc('\n', out);
        }
    }
    freexl_close(handle);
    return result;
}
