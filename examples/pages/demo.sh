#!/usr/bin/env bash
# A page in headless Chromium types three receivers into the receiver grid (PellorList, drawn
# by pellor.js from the page's <object classid>) and sends to them through PellorCOM.PellorWeb:
#   orvmsg-server (loopback, in-memory)  <-  libPellorCOM.so   in pellor-agent  <-  send.html
#                                            libPellorList.so
# Both are registered per user into a temporary registry, the pages come from a page server of
# their own (another origin than the agent, as in real use), and the page's results are printed
# with the server's history of the send. Everything started here is stopped on exit. With
# ORVMSG_RECOMMEND set, the page uses the message server that it names instead of starting one
# (./run demo does this).
#   examples/pages/demo.sh [BUILD_DIR]   (default: build)
# With PAGE_SCREENSHOT=FILE.png it also keeps a picture of the page after its send (the
# README's docs/page.png is made this way).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
dir=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

wait_for() { # FILE PATTERN: the first match of PATTERN's group in FILE, within 10 s
    for _ in $(seq 100); do
        local v
        v=$(sed -n "$2" "$1" 2>/dev/null | head -1)
        [ -n "$v" ] && { echo "$v"; return 0; }
        sleep 0.1
    done
    echo "demo: $1 never said it was ready" >&2
    return 1
}

export ORVMSG_REGISTRY_DIR=$dir/registry
mkdir -p "$ORVMSG_REGISTRY_DIR" "$dir/docs"

if [ -n "${ORVMSG_RECOMMEND:-}" ]; then
    recommend=$ORVMSG_RECOMMEND
else
    echo "== orvmsg-server on loopback"
    "$build/bin/orvmsg-server" --db :memory: --no-stdin --quiet --ready-file "$dir/server.ready" &
    pids+=($!)
    recommend=127.0.0.1:$(wait_for "$dir/server.ready" 's/^http=//p')
fi

echo "== pellor-register --user: the scripting object and the receiver grid"
echo "   (registry in $ORVMSG_REGISTRY_DIR)"
for module in libPellorCOM.so libPellorList.so; do
    "$build/bin/pellor-register" --user "$build/lib/$module" | sed 's/^/  /'
done

echo "== pellor-agent on 127.0.0.1"
ORVMSG_RECOMMEND=$recommend ORVMSG_DOCUMENTS_DIR=$dir/docs \
    "$build/bin/pellor-agent" --port 0 --ready-file "$dir/agent.ready" > "$dir/agent.log" 2>&1 &
pids+=($!)
agent=$(wait_for "$dir/agent.ready" 's/^port=//p')
echo "  http://127.0.0.1:$agent/pellor.js"

echo "== the example pages on a page server of their own"
(cd "$here" && exec python3 -u -m http.server --bind 127.0.0.1 0) > "$dir/pages.log" 2>&1 &
pids+=($!)
pages=$(wait_for "$dir/pages.log" 's/.* port \([0-9]*\).*/\1/p')
receivers="01011112222%7C01033334444%7C01055556666"
url="http://127.0.0.1:$pages/send.html?agent=$agent&run=type,send&receivers=$receivers"
echo "  $url"

echo "== headless Chromium: send.html types three receivers into its grid and sends to them"
chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir="$dir/chrome" \
    --virtual-time-budget=15000 --dump-dom "$url" 2>/dev/null > "$dir/page.html"
results=$(sed -n 's:.*<pre id="results-data">\(.*\)</pre>.*:\1:p' "$dir/page.html" |
    sed 's/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g')
if [ -z "$results" ]; then
    echo "demo: the page wrote no results" >&2
    exit 1
fi
if [ -n "${PAGE_SCREENSHOT:-}" ]; then
    # Another object and another send: the picture shows a page that ran on its own.
    chromium --headless=new --no-sandbox --disable-gpu --no-first-run --hide-scrollbars \
        --user-data-dir="$dir/chrome-shot" --virtual-time-budget=15000 --window-size=1000,900 \
        --screenshot="$dir/page.png" "$url" > /dev/null 2>&1
    cp "$dir/page.png" "$PAGE_SCREENSHOT"
    echo "  screenshot: $PAGE_SCREENSHOT"
fi
python3 -c '
import json, sys
for step, values in json.loads(sys.argv[1]).items():
    print("  " + step)
    for key, value in values.items():
        print("    %-17s %s" % (key, json.dumps(value) if not isinstance(value, str) else value))
' "$results"
echo "== the server's history (orvmsg history): a message for each receiver typed into the grid"
ids=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["send"].get("MessageID", ""))' \
    "$results")
ORVMSG_RECOMMEND=$recommend "$build/bin/orvmsg" history --json | python3 -c '
import json, sys
ids = sys.argv[1].split("|")
for m in json.load(sys.stdin)["messages"]:
    if m["job_id"] in ids:
        print("  %-6s %-12s %-9s %s" % (m["job_id"], m["receive_number"], m["status"]["name"],
                                        m["subject"]))
' "$ids"
echo "== the agent's log"
sed 's/^/  /' "$dir/agent.log"
