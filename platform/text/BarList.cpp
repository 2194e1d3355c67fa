/*
 * Splits a "|"-joined list piece by piece, cutting between one bar and the next.
 */
#include "platform/text/BarList.h"

namespace Platform {

std::vector<std::string> SplitBarList(std::string_view list, EmptyPieces empty)
{
    std::vector<std::string> pieces;
    if (list.empty())
        return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = list.find('|', start);
        const std::size_t end = bar == std::string_view::npos ? list.size() : bar;
        // For "a||b" the second bar gives start == end, an empty piece that Drop skips and Keep
        // stores.
        if (end > start || empty == EmptyPieces::Keep)
            pieces.emplace_back(list.substr(start, end - start));
        if (bar == std::string_view::npos)
            return pieces;
        start = bar + 1;
    }
}

} // namespace Platform
