#!/usr/bin/env bash
# `cmake --install` into a scratch prefix, as a user installs a build: the layout holds exactly
# the deliverables, every installed program and library loads from the prefix, and a C program
# builds against it with pkg-config and with find_package(ORVMSG) and sends through the local
# server. Then the prefix is moved: the tree must still work (run paths, CMake package and,
# with --define-prefix, pkg-config are relative).
#   install_test.sh BUILD_DIR (the rest comes from the environment, see install_kit.sh)
set -euo pipefail
build=$1
. "$(dirname "$0")/install_kit.sh"

WORK=$(mktemp -d)
trap 'stop_server; rm -rf "$WORK"' EXIT
prefix=$WORK/prefix

cmake --install "$build" --prefix "$prefix" > "$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log"; fail "cmake --install"; }

echo "layout of the installed tree"
same_listing "the installed tree" \
    "$(expected_files runtime; expected_files development; expected_files tools)" \
    "$(list_tree "$prefix")"
check_library_names "$prefix"
check_tree_loads_from_itself "$prefix"
grep -qx "prefix=$prefix" "$prefix/$LIBDIR/pkgconfig/orvmsg.pc" ||
    fail "orvmsg.pc does not name the prefix it was installed to"
if grep -rl "$build\|$SOURCE_DIR" "$prefix/$LIBDIR/cmake" "$prefix/$LIBDIR/pkgconfig"; then
    fail "the CMake package or orvmsg.pc points into the build or source tree"
fi

echo "consumers built against $prefix"
start_server "$build/bin/orvmsg-server"
PKG_CONFIG_PATH=$prefix/$LIBDIR/pkgconfig build_with_pkg_config "$WORK/pc-consumer"
run_consumer "$WORK/pc-consumer"
build_with_cmake "$prefix" "$WORK/cmake-consumer"
run_consumer "$WORK/cmake-consumer/orvmsg-consumer"
run_stow_consumer "$WORK/cmake-consumer/stow-consumer"
out=$(env -u LD_LIBRARY_PATH ORVMSG_RECOMMEND="127.0.0.1:$HTTP_PORT" "$prefix/$BINDIR/orvmsg" \
    connect 2>&1) || fail "the installed orvmsg cannot connect: $out"

echo "the same tree, moved"
moved=$WORK/moved
mv "$prefix" "$moved"
check_tree_loads_from_itself "$moved"
PKG_CONFIG_PATH=$moved/$LIBDIR/pkgconfig build_with_pkg_config "$WORK/pc-moved" --define-prefix
run_consumer "$WORK/pc-moved"
build_with_cmake "$moved" "$WORK/cmake-moved"
run_consumer "$WORK/cmake-moved/orvmsg-consumer"
out=$(env -u LD_LIBRARY_PATH ORVMSG_RECOMMEND="127.0.0.1:$HTTP_PORT" "$moved/$BINDIR/orvmsg" \
    connect 2>&1) || fail "the moved orvmsg cannot connect: $out"
echo "install: ok"
