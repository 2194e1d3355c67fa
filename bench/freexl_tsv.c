/* freexl's dump of a workbook's first worksheet as TSV (a row per line, cells joined by TAB),
   the peer of `orvmsg xls dump --format tsv`.

       freexl_tsv FILE.xls > FILE.tsv */
#include <stdio.h>

int FreexlDumpFirstSheet(const char* path, FILE* out);

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: freexl_tsv FILE.xls\n");
        return 2;
    }
    if (FreexlDumpFirstSheet(argv[1], stdout) != 0) {
        fprintf(stderr, "freexl_tsv: cannot read %s\n", argv[1]);
        return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
