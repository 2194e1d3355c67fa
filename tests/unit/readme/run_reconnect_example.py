#!/usr/bin/env python3
"""Runs examples/reconnect.c against a local server that dies and comes back.

Once the example has delivered two messages, the server is told to drop its next response:
the third send is stored but never acknowledged. While the example waits for that
acknowledgement, the server is killed (SIGKILL: no goodbye, the client sees a reset), and
started again on the same ports with the same store only after the example has failed to
connect at least once, so the back-off path runs. The example must then reconnect by itself,
find the unacknowledged message in the history instead of sending it twice, deliver the rest,
and find every message in the server's history exactly once (it checks that itself and exits
0).

usage: run_reconnect_example.py EXAMPLE SERVER
"""
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

DEADLINE_S = 90


def read_ready(path, deadline):
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if "export" in text:
                return dict(line.split("=", 1) for line in text.splitlines()
                            if line.startswith(("protocol=", "http=")))
        time.sleep(0.05)
    raise SystemExit("the server did not become ready")


def admin(ports, command):
    url = "http://127.0.0.1:%s/admin" % ports["http"]
    with urllib.request.urlopen(url, data=command.encode(), timeout=10) as answer:
        return answer.read().decode()


def wait_for_dropped_ack(ports, deadline):
    """Waits until the server has read the third send and dropped its answer."""
    while time.monotonic() < deadline:
        rows = admin(ports, "sessions").splitlines()[1:]
        for row in rows:
            transcript = admin(ports, "transcript " + row.split("\t")[0])
            if any(line.startswith("x") for line in transcript.splitlines()):
                return
        time.sleep(0.05)
    raise SystemExit("the server never dropped an acknowledgement")


def start_server(server, folder, ports=None):
    ready = os.path.join(folder, "ready.env")
    if os.path.exists(ready):
        os.unlink(ready)
    # --no-token: a restarted server would have a new token; this run steers it by /admin and
    # its subject is the example, not the server's access control.
    args = [server, "--db", os.path.join(folder, "server.db"),
            "--storage", os.path.join(folder, "storage"),
            "--ready-file", ready, "--no-stdin", "--quiet", "--no-token"]
    if ports:
        args += ["--port", ports["protocol"], "--http-port", ports["http"]]
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return proc, read_ready(ready, time.monotonic() + 20)


def first_session(ports):
    return admin(ports, "sessions").splitlines()[1].split("\t")[0]


def run(example, args, server, on_line, deadline):
    """Runs the example against a fresh server; on_line(line, state) steers the server and
    returns the line that ends the run, or None. Returns (exit status, transcript, state)."""
    with tempfile.TemporaryDirectory(prefix="orvmsg-reconnect-") as folder:
        os.mkdir(os.path.join(folder, "storage"))
        srv, ports = start_server(server, folder)
        state = {"server": srv, "ports": ports, "folder": folder, "stage": "up",
                 "restart": lambda: start_server(server, folder, ports)[0]}
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORVMSG_")}
        env["ORVMSG_RECOMMEND"] = "127.0.0.1:" + ports["http"]
        # While the server is down, the fallback is the same dead port, never port 80.
        env["ORVMSG_FALLBACK"] = "127.0.0.1:" + ports["protocol"]
        client = subprocess.Popen([example] + args, stdout=subprocess.PIPE,
                                  text=True, env=env)
        lines = queue.Queue()

        def pump():
            for line in client.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=pump, daemon=True).start()
        transcript = []
        try:
            while True:
                try:
                    line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
                except queue.Empty:
                    raise SystemExit("the example did not finish in time:\n" +
                                     "".join(transcript))
                if line is None:
                    break
                transcript.append(line)
                on_line(line, state)
            status = client.wait(timeout=max(1.0, deadline - time.monotonic()))
        finally:
            if client.poll() is None:
                client.kill()
            srv = state["server"]
            srv.send_signal(signal.SIGTERM)
            try:
                srv.wait(timeout=10)
            except subprocess.TimeoutExpired:
                srv.kill()
        return status, "".join(transcript), state


def outage(line, state):
    """Drops the third acknowledgement, kills the server while the example waits for it,
    and starts it again once the example failed to connect."""
    if state["stage"] == "up" and line.startswith("delivered 2:"):
        admin(state["ports"], "drop")
        wait_for_dropped_ack(state["ports"], time.monotonic() + 20)
        state["server"].send_signal(signal.SIGKILL)
        state["server"].wait()
        state["stage"] = "down"
    elif state["stage"] == "down" and line.startswith("connect failed"):
        state["server"] = state["restart"]()
        state["stage"] = "back"


def kick(line, state):
    """The server ends the session on purpose (reason 5), and closes the connection."""
    if state["stage"] == "up" and line.startswith("delivered 2:"):
        admin(state["ports"], "kick %s 5" % first_session(state["ports"]))
        state["stage"] = "kicked"


# The example's arguments (count, interval ms, largest back-off ms) leave the steering a second
# or more between the second delivery and the last, so a busy machine still has the server
# act while the example is sending.
SCENARIOS = [
    # name, arguments, steering, exit status, lines the transcript must hold, lines it must
    # not, how many sessions it may open (least, most)
    ("outage", ["6", "300", "800"], outage, 0,
     ["no acknowledgement (16)", "connect failed with 14", "the server has it: not sent again",
      "done: 6 messages, each once in the server's history"],
     ["sending again"], (2, 2)),
    ("kick", ["20", "200", "800"], kick, 3, ["the server ended the session (reason 5)"],
     ["done:"], (1, 1)),
]


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    example, server = sys.argv[1:]
    failures = 0
    for name, args, steer, want_status, must, must_not, sessions in SCENARIOS:
        status, text, state = run(example, args, server, steer,
                                  time.monotonic() + DEADLINE_S)
        failed = [f"exited with {status}, not {want_status}"] if status != want_status else []
        failed += [f"no line with {m!r}" for m in must if m not in text]
        failed += [f"a line with {m!r}" for m in must_not if m in text]
        opened = text.count("connected: handle")
        if not sessions[0] <= opened <= sessions[1]:
            failed.append(f"{opened} sessions opened, not {sessions[0]} to {sessions[1]}")
        if name == "outage" and state["stage"] != "back":
            failed.append("the server was not restarted")
        print(f"--- {name}")
        print(text, end="")
        for why in failed:
            print(f"{name}: {why}", file=sys.stderr)
        failures += bool(failed)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
