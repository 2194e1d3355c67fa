# Shared steps of the install and package checks (sourced, bash).
#
# Expects: SOURCE_DIR (the source tree), LIBDIR, BINDIR, INCLUDEDIR, MANDIR, DATADIR (the
# install folders relative to the prefix), VERSION (major.minor.patch), MAJOR and WORK (a
# scratch folder the caller removes).

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The files a component installs, relative to the prefix, as "path" or "path -> link target".
expected_files() {
    case $1 in
    runtime)
        for lib in ORVMSG_VAVU stow; do
            echo "$LIBDIR/lib$lib.so.$VERSION"
            echo "$LIBDIR/lib$lib.so.$MAJOR -> lib$lib.so.$VERSION"
        done ;;
    development)
        for lib in ORVMSG_VAVU stow; do
            echo "$LIBDIR/lib$lib.so -> lib$lib.so.$MAJOR"
        done
        echo "$INCLUDEDIR/ORVMSG_VAVU.h"
        echo "$INCLUDEDIR/stow.h"
        echo "$LIBDIR/pkgconfig/orvmsg.pc"
        echo "$LIBDIR/cmake/ORVMSG/ORVMSGConfig.cmake"
        echo "$LIBDIR/cmake/ORVMSG/ORVMSGConfigVersion.cmake"
        echo "$LIBDIR/cmake/ORVMSG/ORVMSGTargets.cmake"
        echo "$LIBDIR/cmake/ORVMSG/ORVMSGTargets-$CONFIG.cmake" ;;
    tools)
        echo "$BINDIR/orvmsg"
        echo "$BINDIR/orvmsg-server"
        echo "$LIBDIR/orvmsg/liborv_msgqueue.so"
        echo "$MANDIR/man1/orvmsg.1"
        echo "$DATADIR/bash-completion/completions/orvmsg" ;;
    *) fail "no component $1" ;;
    esac
}

# Everything but folders under $1, in the form of expected_files.
list_tree() {
    (cd "$1" && find . ! -type d -printf '%P\n' | sort | while read -r path; do
        if [ -L "$path" ]; then echo "$path -> $(readlink "$path")"; else echo "$path"; fi
    done)
}

# Compares two listings, naming what is missing and what is extra.
same_listing() { # WHAT EXPECTED ACTUAL
    local missing extra
    missing=$(comm -23 <(sort <<<"$2") <(sort <<<"$3"))
    extra=$(comm -13 <(sort <<<"$2") <(sort <<<"$3"))
    [ -z "$missing$extra" ] && return 0
    [ -n "$missing" ] && echo "$1 lacks:" && sed 's/^/  /' <<<"$missing"
    [ -n "$extra" ] && echo "$1 holds what it should not:" && sed 's/^/  /' <<<"$extra"
    fail "$1 differs from the expected layout"
}

# An installed ELF file's dynamic entry, e.g. elf_entry FILE SONAME.
elf_entry() {
    readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"
}

# Every installed ELF file of the tree under $1 (moved or unpacked anywhere) loads from the
# tree itself: no run path points elsewhere, and the loader resolves every project library
# to a file inside the tree.
check_tree_loads_from_itself() {
    local root=$1 file dir resolved lib
    while read -r file; do
        [ "$(head -c 4 "$file" | tail -c 3)" = ELF ] || continue
        for dir in $(elf_entry "$file" RUNPATH | tr ':' ' ') $(elf_entry "$file" RPATH | tr ':' ' '); do
            case $dir in
            '$ORIGIN' | '$ORIGIN/'*) ;;
            *) fail "$file: its run path names $dir" ;;
            esac
        done
        resolved=$(env -u LD_LIBRARY_PATH ldd "$file") || fail "ldd $file: $resolved"
        if grep -q 'not found' <<<"$resolved"; then
            fail "$file: libraries not found: $resolved"
        fi
        for lib in libORVMSG_VAVU libstow liborv_msgqueue; do
            if grep "$lib" <<<"$resolved" | grep -v "=> $root/"; then
                fail "$file loads $lib from outside $root"
            fi
        done
    done < <(find "$root" -type f)
}

# The libraries' names and dependencies in a tree: versioned SONAMEs, each found beside it.
check_library_names() {
    local lib=$1/$LIBDIR
    [ "$(elf_entry "$lib/libORVMSG_VAVU.so.$VERSION" SONAME)" = "libORVMSG_VAVU.so.$MAJOR" ] ||
        fail "libORVMSG_VAVU's SONAME is not libORVMSG_VAVU.so.$MAJOR"
    [ "$(elf_entry "$lib/libstow.so.$VERSION" SONAME)" = "libstow.so.$MAJOR" ] ||
        fail "libstow's SONAME is not libstow.so.$MAJOR"
    elf_entry "$lib/libORVMSG_VAVU.so.$VERSION" NEEDED | grep -x "libstow.so.$MAJOR" > /dev/null ||
        fail "libORVMSG_VAVU does not need libstow.so.$MAJOR"
    elf_entry "$1/$BINDIR/orvmsg" NEEDED | grep -x "libORVMSG_VAVU.so.$MAJOR" > /dev/null ||
        fail "orvmsg does not need libORVMSG_VAVU.so.$MAJOR"
}

# Starts the local server from $1 (an orvmsg-server) and sets HTTP_PORT; stop_server ends it.
start_server() {
    local ready=$WORK/server.ready
    rm -f "$ready"
    "$1" --db :memory: --no-stdin --quiet --ready-file "$ready" > "$WORK/server.log" 2>&1 &
    SERVER_PID=$!
    for _ in $(seq 100); do
        [ -s "$ready" ] && break
        kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.log"; fail "$1 did not start"; }
        sleep 0.1
    done
    HTTP_PORT=$(sed -n 's/^http=//p' "$ready")
    [ -n "$HTTP_PORT" ] || fail "$1 wrote no http port"
}

stop_server() {
    if [ -n "${SERVER_PID:-}" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
        SERVER_PID=
    fi
}

# Runs a consumer as a user would: no LD_LIBRARY_PATH, the server named by ORVMSG_RECOMMEND.
# It must report its header's version, a connect and an acknowledged send.
run_consumer() {
    local out
    out=$(env -u LD_LIBRARY_PATH ORVMSG_RECOMMEND="127.0.0.1:$HTTP_PORT" "$1" 2>&1) ||
        fail "$1 failed: $out"
    echo "$out" | sed "s|^|  $(basename "$1"): |"
    grep -qx "header $VERSION" <<<"$out" || fail "$1 was built with another header"
    grep -qx "ORVConnect 0" <<<"$out" || fail "$1 did not connect"
    grep -Eq "^ORVSendMessage 0 Result 0 Count 1 GroupID [^ ]+ jobs [^ ]+$" <<<"$out" ||
        fail "$1: the send was not acknowledged"
}

# Builds the consumer with the C compiler and pkg-config (PKG_CONFIG_PATH and options set by
# the caller). The run path is the library folder pkg-config names: how a program links
# against a library outside the loader's folders.
build_with_pkg_config() { # OUTPUT [pkg-config options]
    local out=$1 cflags libs libdir
    shift
    cflags=$(pkg-config "$@" --cflags orvmsg) || fail "pkg-config --cflags orvmsg"
    libs=$(pkg-config "$@" --libs orvmsg) || fail "pkg-config --libs orvmsg"
    libdir=$(pkg-config "$@" --variable=libdir orvmsg)
    [ "$(pkg-config "$@" --modversion orvmsg)" = "$VERSION" ] || fail "orvmsg.pc's version"
    # shellcheck disable=SC2086 # the flags are words
    cc -std=c99 -Wall -Wextra -Werror -pedantic $cflags \
        "$SOURCE_DIR/packaging/consumer/consumer.c" -o "$out" $libs -Wl,-rpath,"$libdir" ||
        fail "the consumer does not build with pkg-config"
}

# Configures and builds the CMake consumer project against the prefix $1 into $2.
build_with_cmake() { # PREFIX BUILD_FOLDER
    cmake -S "$SOURCE_DIR/packaging/consumer" -B "$2" -G Ninja -DCMAKE_PREFIX_PATH="$1" \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" > "$2.log" 2>&1 &&
        cmake --build "$2" >> "$2.log" 2>&1 ||
        { cat "$2.log"; fail "the consumer does not build with find_package(ORVMSG)"; }
    grep -q "ORVMSG_DIR:PATH=$1/" "$2/CMakeCache.txt" ||
        fail "find_package(ORVMSG) found a package outside $1: $(grep ORVMSG_DIR "$2/CMakeCache.txt")"
}

run_stow_consumer() {
    local out
    out=$(env -u LD_LIBRARY_PATH "$1" 2>&1) || fail "$1 failed: $out"
    grep -q "^stow 0 " <<<"$out" || fail "$1: $out"
}
