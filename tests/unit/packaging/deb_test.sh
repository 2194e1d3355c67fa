#!/usr/bin/env bash
# `cpack -G DEB` from the build: three packages with the right names, contents and control
# fields; unpacked into a scratch root, their tree builds the consumer both ways and it sends
# through the packaged orvmsg-server.
#   deb_test.sh BUILD_DIR (the rest comes from the environment, see install_kit.sh)
set -euo pipefail
build=$1
. "$(dirname "$0")/install_kit.sh"

WORK=$(mktemp -d)
trap 'stop_server; rm -rf "$WORK"' EXIT
arch=$(dpkg --print-architecture)
library_package=liborvmsg$MAJOR

(cd "$build" && cpack -G DEB -B "$WORK/out") > "$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log"; fail "cpack -G DEB"; }

# What `dpkg-deb -c` lists, in the form of expected_files (owner checked on the way).
package_listing() {
    dpkg-deb -c "$1" | while read -r mode owner _ _ _ path arrow target; do
        [ "$owner" = root/root ] || echo "owner $owner: $path"
        [ "${mode:0:1}" = d ] && continue
        path=${path#./usr/}
        if [ "$arrow" = "->" ]; then echo "$path -> $target"; else echo "$path"; fi
    done
}

field() { dpkg-deb -f "$1" "$2"; }

# Whether the Depends text $1 names package $2 (with exactly the version relation $3, if given).
depends_on() {
    local entry
    while read -r entry; do
        if [ -n "${3:-}" ]; then
            [ "$entry" = "$2 ($3)" ] && return 0
        else
            [ "${entry%% *}" = "$2" ] && return 0
        fi
    done < <(tr ',' '\n' <<<"$1")
    return 1
}

root=$WORK/root
for entry in runtime:$library_package development:liborvmsg-dev tools:orvmsg-tools; do
    component=${entry%%:*}
    package=${entry#*:}
    deb=$WORK/out/${package}_${VERSION}_$arch.deb
    [ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$WORK/out")"
    echo "$package: contents and control fields"
    same_listing "$package" "$(expected_files "$component")" "$(package_listing "$deb")"
    [ "$(field "$deb" Package)" = "$package" ] || fail "$deb: Package $(field "$deb" Package)"
    [ "$(field "$deb" Version)" = "$VERSION" ] || fail "$deb: Version $(field "$deb" Version)"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture"
    [ -n "$(field "$deb" Maintainer)" ] && [ -n "$(field "$deb" Description)" ] ||
        fail "$deb: no Maintainer or Description"
    depends=$(field "$deb" Depends)
    echo "  Depends: $depends"
    case $component in
    runtime)
        # From dpkg-shlibdeps: what the two libraries link.
        for dependency in libc6 libcurl4 libxml2 libssl3 libstdc++6; do
            depends_on "$depends" "$dependency" || fail "$package does not depend on $dependency"
        done
        dpkg-deb -I "$deb" shlibs | grep -x \
            "libORVMSG_VAVU $MAJOR $library_package (>= $VERSION)" > /dev/null ||
            fail "$package has no shlibs entry for libORVMSG_VAVU"
        dpkg-deb -I "$deb" postinst | grep -w ldconfig > /dev/null || fail "$package does not run ldconfig" ;;
    development)
        depends_on "$depends" "$library_package" "= $VERSION" ||
            fail "$package does not depend on $library_package (= $VERSION)" ;;
    tools)
        depends_on "$depends" "$library_package" "= $VERSION" ||
            fail "$package does not depend on $library_package (= $VERSION)"
        for dependency in libasound2 libsqlite3-0; do
            depends_on "$depends" "$dependency" || fail "$package does not depend on $dependency"
        done ;;
    esac
    dpkg-deb -x "$deb" "$root"
done

echo "the unpacked packages at $root/usr"
check_library_names "$root/usr"
check_tree_loads_from_itself "$root/usr"
# Packages are stripped; the library's version record, read back from its file, must stay.
# (grep reads all of its input in these checks: with -q it would stop at the first match, and
# under pipefail the writer's SIGPIPE would fail the check.)
readelf -S "$root/usr/$LIBDIR/libORVMSG_VAVU.so.$VERSION" | grep '\.orvmsg_version' > /dev/null ||
    fail "the packaged libORVMSG_VAVU lost its version record"
grep -qx "prefix=/usr" "$root/usr/$LIBDIR/pkgconfig/orvmsg.pc" ||
    fail "the packaged orvmsg.pc does not name /usr"
start_server "$root/usr/$BINDIR/orvmsg-server"
PKG_CONFIG_PATH=$root/usr/$LIBDIR/pkgconfig build_with_pkg_config "$WORK/pc-consumer" \
    --define-prefix
run_consumer "$WORK/pc-consumer"
build_with_cmake "$root/usr" "$WORK/cmake-consumer"
run_consumer "$WORK/cmake-consumer/orvmsg-consumer"
run_stow_consumer "$WORK/cmake-consumer/stow-consumer"
out=$(env -u LD_LIBRARY_PATH ORVMSG_RECOMMEND="127.0.0.1:$HTTP_PORT" \
    "$root/usr/$BINDIR/orvmsg" connect 2>&1) || fail "the packaged orvmsg cannot connect: $out"
echo "deb: ok"
