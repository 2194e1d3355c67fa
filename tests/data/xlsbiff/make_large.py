#!/usr/bin/python3
"""Writes the large receiver workbook of the reader's test and benchmark with python3-xlwt:
ROWS rows (65,000 unless given) of two text columns, a receiver number and a message, every
other message in Hangul (16-bit) and the others in ASCII (8-bit). Too big to commit; the test
and the benchmark make it when they need it.

    /usr/bin/python3 make_large.py OUT.xls [ROWS]

The tests recompute each cell from its row number i:
    column 0: "010" followed by i in 8 digits
    column 1: i even: "고객님 <i>번 주문이 발송되었습니다", i odd: "Customer <i>, your order has shipped"
"""

import sys

import xlwt


def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 65000
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Receivers")
    for i in range(rows):
        sheet.write(i, 0, "010%08d" % i)
        if i % 2 == 0:
            sheet.write(i, 1, "고객님 %d번 주문이 발송되었습니다" % i)
        else:
            sheet.write(i, 1, "Customer %d, your order has shipped" % i)
        if i % 1000 == 999:
            sheet.flush_row_data()  # keeps xlwt's memory flat
    book.save(out)


if __name__ == "__main__":
    main()
