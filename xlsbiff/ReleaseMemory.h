// Empties a container and gives its memory back. `v = {}` would not: it picks the
// initializer-list assignment, which keeps the capacity.
#pragma once

namespace XlsBiff {

template <class Container> void ReleaseMemory(Container& v)
{
    Container().swap(v);
}

} // namespace XlsBiff
