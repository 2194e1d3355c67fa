// Lists joined by "|", the system's one separator for receivers, file paths, storage paths and
// the tokens of a deciphered field ("0101|0102", "a.tif|b.tif").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Whether an empty piece (a leading, trailing or doubled "|") is a piece of its own.
enum class EmptyPieces { Drop, Keep };

// The pieces of `list` in order. An empty list has no pieces either way; "a||b" is {"a", "b"},
// or {"a", "", "b"} when empty pieces are kept. Throws std::bad_alloc as the vector does.
std::vector<std::string> SplitBarList(std::string_view list, EmptyPieces empty = EmptyPieces::Drop);

} // namespace Platform
