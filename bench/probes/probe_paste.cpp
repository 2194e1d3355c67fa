// A paste of a tab-separated text into the receiver grid's model, as the control's Paste makes
// it (PellorList::Paste with the text as text/plain, the first data cell selected), printed as
// one JSON line:
//
//   probe_paste FILE ROUNDS     the median time of one paste of FILE's text (us); before each
//                               round the grid is emptied, so every cell is written again
//
// The text is read once; only the paste is timed. The last cell is checked against the last
// field of the text, so a paste that wrote nothing is not a fast one.
#include "bench/support/TextRounds.h"
#include "gridcontrol/model/ClipboardText.h"
#include "gridcontrol/model/GridModel.h"
#include "gridcontrol/model/GridSelection.h"

#include <QMimeData>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what)
{
    std::printf("{\"error\": \"%s\"}\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    const Bench::TextRounds input = Bench::ReadTextRounds(argc, argv, "probe_paste");
    const std::string& text = input.text;
    const long rounds = input.rounds;
    // The last field of the text, where the paste's last cell must end up.
    std::string last = text.substr(0, text.find_last_not_of("\r\n") + 1);
    last = last.substr(last.find_last_of("\t\n") + 1);

    PellorList::CGridModel model;
    PellorList::CGridSelection selection;
    (void)selection.Click(0, 1, {});
    QMimeData mime;
    mime.setData(QStringLiteral("text/plain"),
                 QByteArray(text.data(), static_cast<qsizetype>(text.size())));

    std::vector<double> micros;
    for (long i = 0; i < rounds; ++i) {
        model.Clear();
        PellorList::PasteForm form = PellorList::PasteForm::None;
        const auto start = Clock::now();
        const bool pasted = PellorList::Paste(model, selection, mime, &form);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!pasted || form != PellorList::PasteForm::PlainText)
            Fail("the paste took no text");
    }
    if (model.Text(PellorList::CGridModel::kRows - 1, PellorList::CGridModel::kColumns - 1)
            .toStdString() != last)
        Fail("the last cell is not the text's last field");
    std::printf("{\"paste_us\": %.1f, \"rounds\": %ld}\n", Bench::Median(micros), rounds);
    return 0;
}
