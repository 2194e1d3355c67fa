// "|" lists as receivers, upload paths and deciphered tokens read them (empty pieces dropped)
// and as a stored job's attachments are numbered (empty pieces kept).
#include "platform/text/BarList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::EmptyPieces;
using Platform::SplitBarList;
using Pieces = std::vector<std::string>;

TEST(BarList, PiecesWithAndWithoutTheEmptyOnes)
{
    const struct {
        const char* list;
        Pieces dropped;
        Pieces kept;
    } cases[] = {
        {"0101|0102||0103", {"0101", "0102", "0103"}, {"0101", "0102", "", "0103"}},
        {"0101", {"0101"}, {"0101"}},
        {"|0101|", {"0101"}, {"", "0101", ""}},
        {"||", {}, {"", "", ""}},
        {"", {}, {}},
        {"a.tif|b.tif||c.tif", {"a.tif", "b.tif", "c.tif"}, {"a.tif", "b.tif", "", "c.tif"}},
        {"/a b/c.pcm|x", {"/a b/c.pcm", "x"}, {"/a b/c.pcm", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitBarList(c.list), c.dropped) << c.list;
        EXPECT_EQ(SplitBarList(c.list, EmptyPieces::Keep), c.kept) << c.list;
    }
}

} // namespace
