#!/usr/bin/env bash
# A tool that is to use the client library through its C interface (and the development aids)
# only: its shared dependencies are the client library and system libraries, none of the
# library's insides are linked in, and the client library does not define the aids' attach
# function (it only looks it up). The voice recorder is no part of the library: the tool may
# link it (orv_recorder, orv_wave, orv_msgqueue, orv_audio) and ALSA with it.
#   check_tool_links.sh TOOL LIBORVMSG_VAVU.so "LINKED TARGETS"
set -euo pipefail
tool=$1
library=$2
linked=$3
bad=0

needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if ! grep -qxF "$soname" <<<"$needed"; then
    echo "$tool does not need $soname"; bad=1
fi
while read -r lib; do
    case $lib in
    "$soname" | liborv_msgqueue.so | libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | ld-linux*.so.* | \
        libcrypto.so.* | libasound.so.* | \
        libasan.so.* | libubsan.so.* | libtsan.so.*) ;; # and the sanitizers' runtimes
    *) echo "$tool needs $lib"; bad=1 ;;
    esac
done <<<"$needed"

# The link closure from CMake: the session, the exports and the transport stay in the library.
for target in $linked; do
    case $target in
    orv_session | orv_api | orv_hvtl | orv_protocol | stow | orv_stow*)
        echo "$tool links $target"; bad=1 ;;
    esac
done

# What a static copy of the session would leave in the symbol table.
if nm -C "$tool" | grep -E 'Session::CMASClient|OrvApi::CClientTable' | head -3 | grep .; then
    echo "$tool carries the session's code"; bad=1
fi

if nm -D --defined-only "$library" | grep -w ORVDevAidsAttach; then
    echo "$library defines the aids' attach function"; bad=1
fi
[ "$bad" = 0 ] && echo "$tool: the C interface and the development aids only"
exit "$bad"
