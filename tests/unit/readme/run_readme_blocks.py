#!/usr/bin/env python3
"""Runs the README's checked blocks, in order, as a newcomer pastes them.

A fenced block preceded by the line "<!-- test -->" is a shell block: all of them run, in the
order they stand, as one bash script (set -euo pipefail). "<!-- test: file NAME -->" before a
block writes the block to NAME first, for the shell blocks after it to use.

The script runs in a scratch folder that looks like a fresh clone after ./run demo: every
top-level entry of the source tree is linked in, and build/ is the build folder. Files the
blocks write stay in the scratch folder. Whatever the blocks leave running (a server started
with &) is killed with the process group at the end.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!--\s*test(?::\s*file\s+(\S+))?\s*-->\s*$")
FENCE = re.compile(r"^(```+|~~~+)")


def blocks(readme_path):
    """Yields (file_name or None, text, line_number) for each marked block."""
    with open(readme_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        mark = MARK.match(lines[i])
        if not mark:
            i += 1
            continue
        start = i + 1
        fence = FENCE.match(lines[start]) if start < len(lines) else None
        if not fence:
            raise SystemExit(f"README.md:{i + 1}: a test mark must stand right above a fence")
        body = []
        j = start + 1
        while j < len(lines) and not lines[j].startswith(fence.group(1)):
            body.append(lines[j])
            j += 1
        if j == len(lines):
            raise SystemExit(f"README.md:{start + 1}: the block is not closed")
        yield mark.group(1), "\n".join(body) + "\n", start + 1
        i = j + 1


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: run_readme_blocks.py SOURCE_DIR BUILD_DIR")
    source, build = (os.path.abspath(p) for p in sys.argv[1:])
    found = list(blocks(os.path.join(source, "README.md")))
    if not any(name is None for name, _, _ in found):
        raise SystemExit("README.md has no checked shell block")

    scratch = tempfile.mkdtemp(prefix="orvmsg-readme-")
    try:
        for entry in os.listdir(source):
            if entry in (".git", "build") or entry.startswith("build-"):
                continue
            os.symlink(os.path.join(source, entry), os.path.join(scratch, entry))
        os.symlink(build, os.path.join(scratch, "build"))

        script = ["set -euo pipefail",
                  "trap 'echo \"README.md: failed (status $?): $BASH_COMMAND\" >&2' ERR"]
        for name, text, line in found:
            if name is not None:
                with open(os.path.join(scratch, name), "w", encoding="utf-8") as f:
                    f.write(text)
                continue
            script.append(f"echo '--- README.md:{line}'")
            script.append(text)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORVMSG_")}
        env["HOME"] = scratch  # the blocks may write configuration; keep the user's alone
        proc = subprocess.Popen(["bash", "-c", "\n".join(script)], cwd=scratch, env=env,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=240)
        except subprocess.TimeoutExpired:
            print("the README's blocks did not finish within 240 s", file=sys.stderr)
            status = 1
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if status != 0:
            print(f"the README's blocks failed (status {status})", file=sys.stderr)
        return 0 if status == 0 else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
