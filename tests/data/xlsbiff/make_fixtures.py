#!/usr/bin/python3
"""Makes the workbook fixtures of the reader's tests with two real writers, and LibreOffice's
own CSV export of each, which the tests compare cell by cell.

Needs Debian's libreoffice-calc-nogui and python3-xlwt. Run from anywhere:
    /usr/bin/python3 tests/data/xlsbiff/make_fixtures.py
Writes next to itself:
    lo_mixed.xls          LibreOffice, from a flat ODF spreadsheet written here (two sheets)
    xlwt_mixed.xls        python3-xlwt
    long_string.xls       python3-xlwt: strings longer than 16 KB, split over CONTINUE records
    <name>-<Sheet>.csv    LibreOffice's CSV export of every sheet (UTF-8, comma, quoted text)
    <name>.formulas       "sheet,row,column" of each formula cell (the reader leaves them empty)
"""

import os
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))

# Text that is 16-bit in BIFF8 (Hangul), text that fits Latin-1 (8-bit), and a mix.
KOREAN = "김민수 고객님 안녕하세요 주문하신 상품이 발송되었습니다"
LATIN1 = "Café Zürich naïve façade Øresund"


def long_korean(i):
    return "%03d %s %s" % (i, KOREAN, KOREAN[: (i * 7) % len(KOREAN)])


# ---------------------------------------------------------------- LibreOffice (flat ODF -> xls)

def fods_cell(cell):
    """cell: None, str, int/float, bool, or ('=', formula, cached float or None)."""
    if cell is None:
        return "<table:table-cell/>"
    if isinstance(cell, bool):
        v = "true" if cell else "false"
        return ('<table:table-cell office:value-type="boolean" office:boolean-value="%s">'
                "<text:p>%s</text:p></table:table-cell>" % (v, v.upper()))
    if isinstance(cell, (int, float)):
        return ('<table:table-cell office:value-type="float" office:value="%r">'
                "<text:p>%r</text:p></table:table-cell>" % (cell, cell))
    if isinstance(cell, tuple):
        _, formula, cached = cell
        attrs = 'table:formula="of:%s"' % escape(formula, {'"': "&quot;"})
        if isinstance(cached, float):
            attrs += ' office:value-type="float" office:value="%r"' % cached
        elif isinstance(cached, str):
            attrs += ' office:value-type="string" office:string-value="%s"' % escape(cached)
        return "<table:table-cell %s/>" % attrs
    return ('<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>'
            % escape(cell))


def write_fods(path, sheets):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
           'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
           'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
           'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" '
           'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">',
           "<office:body><office:spreadsheet>"]
    for name, rows in sheets:
        out.append('<table:table table:name="%s">' % escape(name))
        for row in rows:
            out.append("<table:table-row>" + "".join(fods_cell(c) for c in row) +
                       "</table:table-row>")
        out.append("</table:table>")
    out.append("</office:spreadsheet></office:body></office:document>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def formulas_of(sheets):
    found = []
    for s, (_, rows) in enumerate(sheets):
        for r, row in enumerate(rows):
            for c, cell in enumerate(row):
                if isinstance(cell, tuple):
                    found.append((s, r, c))
    return found


def lo_mixed(work):
    receivers = [
        ["Name", "Number", "Count", "Amount", "Flag", "Double count", "Note"],
        ["Kim Minsu", "01012345678", 42, 12.34, True, ("=", "[.C2]*2", 84.0), LATIN1],
        ["김민수", "007", -17, 0.5, False, ("=", "1/0", None), "€ and 한 mixed"],
        [LATIN1, "+82-10-1234-5678", 123456789, 3.141592653589793, None,
         ("=", '"a"&"b"', "ab"), "ASCII only"],
        [1073741824, -0.01, 1.5e-10, 1e20, -536870912, 536870911, "0"],
        [1, 2, 3, 4, 5, 6, 7],  # consecutive numbers: written as one MULRK
        [0.25, 0.75, 100.5, -2.5, 1e-5, 65535, "00123"],
        [],
        [None, None, "after a gap", None, None, None, None],
    ]
    # Enough 16-bit text to overflow one SST record, so strings straddle CONTINUE boundaries.
    for i in range(120):
        receivers.append(["0101000%04d" % i, long_korean(i)])
    sheets = [("Empfänger", receivers),
              ("Second", [["second sheet", 7], [None, 8.5]])]
    fods = os.path.join(work, "lo_mixed.fods")
    write_fods(fods, sheets)
    soffice(["--convert-to", "xls:MS Excel 97", "--outdir", work, fods])
    return os.path.join(work, "lo_mixed.xls"), formulas_of(sheets)


# ---------------------------------------------------------------- python3-xlwt

def xlwt_mixed(work):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Receivers")
    rows = [
        ["Kim Minsu", "01012345678", 42, 12.34, True],
        ["김민수", "007", -17, 0.5, False],
        [LATIN1, "€ sign", 123456789, 3.141592653589793, 1e20],
        [1073741824, -0.01, 1.5e-10, -536870912, 536870911],
    ]
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            sheet.write(r, c, value)
    sheet.write(4, 0, xlwt.Formula("C1*2"))
    sheet.write(4, 1, "formula to the left")
    sheet.row(5).set_cell_error(0, "#DIV/0!")
    sheet.row(5).set_cell_error(1, 0x2A)
    sheet.write(5, 2, "errors to the left")
    styled = xlwt.easyxf("pattern: pattern solid, fore_colour yellow")
    for c in range(4):  # formatted empty cells: BLANK / MULBLANK records
        sheet.write(6, c, None, styled)
    sheet.write(6, 4, "blanks to the left")
    for i in range(60):
        sheet.write(8 + i, 0, "0102000%04d" % i)
        sheet.write(8 + i, 1, long_korean(i) if i % 3 else "plain text %d" % i)
    other = book.add_sheet("Other")
    other.write(0, 0, "other sheet")
    path = os.path.join(work, "xlwt_mixed.xls")
    book.save(path)
    return path, [(0, 4, 0)]


def long_string(work):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Long")
    # Printable ASCII with a Latin-1 letter every fifth character: 8-bit throughout.
    latin = "".join(chr(0xC0 + i % 0x40) if i % 5 == 0 else chr(0x21 + (i * 7) % 0x5E)
                    for i in range(20000))
    hangul = "".join(chr(0xAC00 + (i * 31) % 11172) for i in range(9000))
    sheet.write(0, 0, "before")
    sheet.write(1, 0, latin)
    sheet.write(2, 0, hangul)
    sheet.write(3, 0, "after")
    sheet.write(3, 1, 17)
    path = os.path.join(work, "long_string.xls")
    book.save(path)
    return path, []


# ---------------------------------------------------------------- CSV export

def soffice(args):
    profile = "file://" + os.path.join(tempfile.gettempdir(), "xlsbiff-lo-profile")
    subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless"] + args,
                   check=True, stdout=subprocess.DEVNULL)


def export_csv(xls, work):
    # 44 comma, 34 quote, 76 UTF-8, 1 first line; 6th..: language, quote all text cells,
    # detect special numbers, save as shown, formulas, remove space, sheet (-1: every sheet).
    opts = "44,34,76,1,,0,true,true,true,false,false,-1"
    out = os.path.join(work, "csv")
    os.makedirs(out, exist_ok=True)
    soffice(["--convert-to", "csv:Text - txt - csv (StarCalc):" + opts, "--outdir", out, xls])
    return [os.path.join(out, f) for f in sorted(os.listdir(out))]


def main():
    work = tempfile.mkdtemp(prefix="xlsbiff-fixtures-")
    try:
        for make in (lo_mixed, xlwt_mixed, long_string):
            xls, formulas = make(work)
            name = os.path.splitext(os.path.basename(xls))[0]
            shutil.copy(xls, os.path.join(HERE, name + ".xls"))
            for csv in export_csv(xls, work):
                shutil.move(csv, os.path.join(HERE, os.path.basename(csv)))
            with open(os.path.join(HERE, name + ".formulas"), "w") as f:
                for s, r, c in formulas:
                    f.write("%d,%d,%d\n" % (s, r, c))
            print("made", name, os.path.getsize(os.path.join(HERE, name + ".xls")), "bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
