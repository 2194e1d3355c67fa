#!/usr/bin/env python3
"""One benchmark run with the peers and floors measured beside ours, in the same run.

    python3 bench/table.py --build BUILD_DIR [--runs N] [--json FILE] [--only NAME]

Every figure comes from whole processes: one warm-up run of each program of a row, then N
rounds (default 5) in which ours and its peer or floor run one after the other, so both see
the same machine. A row shows the medians of the rounds; its ratio is the median of the
round-by-round ratios. A peer that is not installed, or a program that fails, gives a row that
says so instead of a figure. The table is printed and written as JSON (default
BUILD_DIR/bench.json). `--only NAME` runs the rows of one measurement (see --list).

The programs are those of the `benchmarks` target; bench/README.md says what each measures.
"""

import argparse
import json
import os
import random
import signal
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Sizes of the measured work.
TEN_MINUTES = 8000 * 600  # A-law bytes: 8 kHz, one byte a sample
WORKBOOK_ROWS = 65000
SYNC_ROUNDS = 20000
ASYNC_SENDS = 100000
IDLE_HANDLES = 19900
RECEIVERS_PER_SEND = 100
CIPHER_FIELDS = 200000
SHEET_ROUNDS = 3  # LoadExcel/SaveExcel pairs per probe_sheet process (one office start each)
PAGE_CALLS = 1000
INBOX_SENDS = 10000
PAGE_SENDS = 100  # SendMsg calls per page run (each a whole session against the local server)
PASTE_ROUNDS = 200  # pastes per probe_paste process (the median is its figure)
STARTS = 5  # program starts per round of the sender start row (the median is its figure)


class Failed(Exception):
    """A program of a row could not give its figure; the row shows the text."""


def median(values):
    return statistics.median(values) if values else None


class Bench:
    def __init__(self, build, runs, scratch):
        self.build = build
        self.bin = os.path.join(build, "bin")
        self.runs = runs
        self.scratch = scratch
        self.rows = []

    # ---- programs -------------------------------------------------------------------------

    def program(self, name):
        path = os.path.join(self.bin, name)
        if not os.access(path, os.X_OK):
            raise Failed("%s not built (target benchmarks in %s)" % (name, self.build))
        return path

    def run(self, argv, env=None, stdout=subprocess.DEVNULL, timeout=600):
        """Runs a whole process; returns (seconds, its standard output or None)."""
        start = time.perf_counter()
        try:
            done = subprocess.run(argv, env=env, stdout=stdout, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, timeout=timeout)
        except FileNotFoundError:
            raise Failed("%s not found" % argv[0])
        except subprocess.TimeoutExpired:
            raise Failed("%s ran past %d s" % (os.path.basename(argv[0]), timeout))
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            text = done.stderr.decode(errors="replace").strip().splitlines()
            out = done.stdout.decode(errors="replace").strip() if done.stdout else ""
            raise Failed("%s exited %d: %s" % (os.path.basename(argv[0]), done.returncode,
                                              (text[0] if text else out)[:160]))
        return seconds, (done.stdout.decode() if done.stdout is not None and
                         stdout == subprocess.PIPE else None)

    def run_json(self, argv, env=None, timeout=600):
        """Runs a program that prints one JSON line; returns the decoded line."""
        _, out = self.run(argv, env=env, stdout=subprocess.PIPE, timeout=timeout)
        try:
            value = json.loads(out.strip().splitlines()[-1])
        except (ValueError, IndexError):
            raise Failed("%s printed no result" % os.path.basename(argv[0]))
        if "error" in value:
            raise Failed("%s: %s (%s)" % (os.path.basename(argv[0]), value["error"],
                                         value.get("name")))
        return value

    # ---- servers --------------------------------------------------------------------------

    def start_peer(self, pin):
        argv = ([shutil.which("taskset"), "-c", "0"] if pin else []) + [self.program("acking_peer")]
        peer = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = peer.stdout.readline().decode().strip()
        if not line.startswith("port="):
            peer.kill()
            peer.wait()
            raise Failed("acking_peer did not start")
        return peer, int(line[5:])

    def start_server(self, pin):
        ready = os.path.join(self.scratch, "server.ready")
        if os.path.exists(ready):
            os.unlink(ready)
        argv = ([shutil.which("taskset"), "-c", "0"] if pin else []) + [
            self.program("orvmsg-server"), "--port", "0", "--no-http", "--db", ":memory:",
            "--no-stdin", "--quiet", "--ready-file", ready]
        server = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while not os.path.exists(ready):
            if server.poll() is not None or time.time() > deadline:
                server.kill()
                server.wait()
                raise Failed("orvmsg-server did not start: %s" %
                             server.stderr.read().decode(errors="replace").strip()[:160])
            time.sleep(0.02)
        with open(ready) as f:
            fields = dict(line.strip().split("=", 1) for line in f if "=" in line)
        return server, int(fields["protocol"])

    def stop(self, process):
        if process.stdin:
            process.stdin.close()  # the acking peer ends when its input closes
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def client_env(self, port, account=None):
        env = dict(os.environ)
        env.pop("ORVMSG_RECOMMEND", None)  # the build's placeholder: straight to the fallback
        env["ORVMSG_FALLBACK"] = "127.0.0.1:%d" % port
        if account:
            env["ORVMSG_BENCH_ACCOUNT"] = account
        else:
            env.pop("ORVMSG_BENCH_ACCOUNT", None)
        return env

    # ---- rows -----------------------------------------------------------------------------

    def add(self, what, ours, peer, ratio, target, met, unit, note=""):
        self.rows.append({"what": what, "ours": ours, "peer": peer, "ratio": ratio,
                          "target": target, "met": met, "unit": unit, "note": note})

    def add_failed(self, what, target, error):
        self.add(what, None, None, None, target, False, "", str(error))

    def rounds(self, jobs):
        """jobs: {name: callable -> number}. One warm-up call each, then self.runs rounds of
        all jobs one after the other. Returns {name: [values]}; a failing job raises."""
        for job in jobs.values():
            job()
        values = {name: [] for name in jobs}
        for _ in range(self.runs):
            for name, job in jobs.items():
                values[name].append(job())
        return values

    def pair(self, what, ours, theirs, target, limit, unit, note="", lower_is_better=True):
        ratios = [a / b for a, b in zip(ours, theirs) if b]
        ratio = median(ratios)
        met = ratio is not None and (ratio <= limit if lower_is_better else ratio >= limit)
        self.add(what, median(ours), median(theirs), ratio, target, met, unit, note)

    # A-law to WAV -------------------------------------------------------------------------

    def alaw_file(self):
        path = os.path.join(self.scratch, "ten-minutes.al")
        if not os.path.exists(path):
            # Every code appears; the decoders do the same work whatever the order.
            with open(path, "wb") as f:
                f.write(random.Random(1).randbytes(TEN_MINUTES))
        return path

    def row_alaw(self):
        source = self.alaw_file()
        outs = {n: os.path.join(self.scratch, n + ".wav") for n in ("ours", "sox", "floor")}
        try:
            orvmsg, floor = self.program("orvmsg"), self.program("floor_alaw")
        except Failed as e:
            self.add_failed("A-law to WAV, 10 min (vs sox)", "< sox", e)
            self.add_failed("A-law to WAV, 10 min (vs C floor)", "<= 1.2x floor", e)
            return
        jobs = {"ours": lambda: self.run([orvmsg, "pcm2wav", source, outs["ours"]])[0],
                "floor": lambda: self.run([floor, source, outs["floor"]])[0]}
        sox = shutil.which("sox")
        if sox:
            jobs["sox"] = lambda: self.run([sox, "-t", "al", "-r", "8000", "-c", "1", source,
                                            "-e", "signed-integer", "-b", "16",
                                            outs["sox"]])[0]
        try:
            values = self.rounds(jobs)
        except Failed as e:
            self.add_failed("A-law to WAV, 10 min (vs sox)", "< sox", e)
            self.add_failed("A-law to WAV, 10 min (vs C floor)", "<= 1.2x floor", e)
            return
        ms = {n: [v * 1e3 for v in vs] for n, vs in values.items()}
        same = self.same_bytes(outs["ours"], outs["floor"])
        if sox:
            sizes = os.path.getsize(outs["sox"]) == os.path.getsize(outs["ours"])
            self.pair("A-law to WAV, 10 min (vs sox)", ms["ours"], ms["sox"], "< sox", 1.0, "ms",
                      "" if sizes else "sox wrote a different size")
        else:
            self.add_failed("A-law to WAV, 10 min (vs sox)", "< sox",
                            "sox not installed (Debian package sox)")
        self.pair("A-law to WAV, 10 min (vs C floor)", ms["ours"], ms["floor"], "<= 1.2x floor",
                  1.2, "ms", "" if same else "outputs differ from the floor's")

    @staticmethod
    def same_bytes(a, b):
        try:
            with open(a, "rb") as fa, open(b, "rb") as fb:
                return fa.read() == fb.read()
        except OSError:
            return False

    # Workbook dump --------------------------------------------------------------------------

    def workbook(self):
        folder = os.path.join(self.build, "xlsbiff")
        path = os.path.join(folder, "large-%d.xls" % WORKBOOK_ROWS)
        script = os.path.join(SOURCE_DIR, "tests", "data", "xlsbiff", "make_large.py")
        if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(script):
            os.makedirs(folder, exist_ok=True)
            partial = path + ".%d.partial" % os.getpid()
            # Debian's python3-xlwt lives with the system interpreter.
            python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            done = subprocess.run([python, script, partial, str(WORKBOOK_ROWS)],
                                  stderr=subprocess.PIPE)
            if done.returncode != 0:
                raise Failed("cannot make the workbook (Debian python3-xlwt)")
            os.replace(partial, path)
        return path

    def dump_to(self, argv, out):
        with open(out, "wb") as f:
            return self.run(argv, stdout=f)[0]

    def row_xls(self):
        what, target = "xls dump --format tsv, 65,000 rows (vs freexl)", "<= 0.5x freexl"
        try:
            book = self.workbook()
            orvmsg = self.program("orvmsg")
            try:
                freexl = self.program("freexl_tsv")
            except Failed:
                raise Failed("freexl_tsv not built (Debian libfreexl-dev)")
            ours_out = os.path.join(self.scratch, "ours.tsv")
            freexl_out = os.path.join(self.scratch, "freexl.tsv")
            values = self.rounds({
                "ours": lambda: self.dump_to([orvmsg, "xls", "dump", "--format", "tsv", book],
                                             ours_out),
                "freexl": lambda: self.dump_to([freexl, book], freexl_out)})
        except Failed as e:
            self.add_failed(what, target, e)
            return
        same = self.same_bytes(ours_out, freexl_out)
        self.pair(what, [v * 1e3 for v in values["ours"]], [v * 1e3 for v in values["freexl"]],
                  target, 0.5, "ms", "same output" if same else "outputs differ")

    # Synchronous round trip ------------------------------------------------------------------

    def row_sync(self):
        taskset = shutil.which("taskset")
        pin = [taskset, "-c", "0"] if taskset else []
        note = "" if taskset else "not pinned: taskset missing (Debian util-linux)"
        try:
            floor_argv = pin + [self.program("floor_pingpong"), str(SYNC_ROUNDS)]
            probe = self.program("probe_send")
        except Failed as e:
            for what in ("sync send vs acking peer", "sync send vs local server"):
                self.add_failed(what, "", e)
            return
        for against, limit in (("acking peer", 2.0), ("local server", 5.0)):
            what = "sync send round trip vs %s, median" % against
            process = None
            try:
                process, port = (self.start_peer(bool(pin)) if against == "acking peer"
                                 else self.start_server(bool(pin)))
                env = self.client_env(port, "peer:peer:peer:0:peer-key"
                                      if against == "acking peer" else None)
                values = self.rounds({
                    "ours": lambda: self.run_json(pin + [probe, "sync", str(SYNC_ROUNDS)],
                                                  env=env),
                    "floor": lambda: self.run_json(floor_argv)})
            except Failed as e:
                self.add_failed(what, "<= %gx ping-pong" % limit, e)
                self.add_failed(what.replace("median", "p99"), "<= 10x ping-pong p99", e)
                continue
            finally:
                if process:
                    self.stop(process)
            for key, label, bound, target in (
                    ("median_us", "median", limit, "<= %gx ping-pong" % limit),
                    ("p99_us", "p99", 10.0, "<= 10x ping-pong p99")):
                self.pair(what.replace("median", label), [v[key] for v in values["ours"]],
                          [v[key] for v in values["floor"]], target, bound, "us", note)

    # Asynchronous sends ----------------------------------------------------------------------

    def row_async(self):
        try:
            probe = self.program("probe_send")
            sink = self.program("floor_sink")
        except Failed as e:
            self.add_failed("async sends", "", e)
            return
        cases = (
            ("async sends, 1 receiver, vs acking peer", "acking peer", ASYNC_SENDS, 1,
             "per_second", 100000, "sends/s"),
            ("async sends, 1 receiver, vs local server", "local server", ASYNC_SENDS // 2, 1,
             "per_second", 30000, "sends/s"),
            ("async sends, 100 receivers, vs local server", "local server", 1000,
             RECEIVERS_PER_SEND, "receivers_per_second", 200000, "receivers/s"),
        )
        for what, against, sends, receivers, key, bound, unit in cases:
            target = ">= {:,} {}".format(bound, unit)
            process = None
            try:
                process, port = (self.start_peer(False) if against == "acking peer"
                                 else self.start_server(False))
                env = self.client_env(port, "peer:peer:peer:0:peer-key"
                                      if against == "acking peer" else None)
                jobs = {"ours": lambda: self.run_json([probe, "async", str(sends),
                                                       str(receivers)], env=env)}
                if receivers == 1:
                    jobs["floor"] = lambda: self.run_json([sink, str(ASYNC_SENDS)])
                values = self.rounds(jobs)
            except Failed as e:
                self.add_failed(what, target, e)
                continue
            finally:
                if process:
                    self.stop(process)
            ours = median([v[key] for v in values["ours"]])
            floor = median([v["per_second"] for v in values["floor"]]) if "floor" in values \
                else None
            ratio = median([a[key] / b["per_second"] for a, b in
                            zip(values["ours"], values["floor"])]) if "floor" in values else None
            failed = max(v["failed"] for v in values["ours"])
            notes = ["peer column: one write() per message to a sink"] if floor else []
            if failed:
                notes.append("up to %d sends a round failed (first Result %d)" % (
                    failed, next(v["first_failure"] for v in values["ours"] if v["failed"])))
            self.add(what, ours, floor, ratio, target, ours >= bound and not failed, unit,
                     "; ".join(notes))

    # Field cipher ----------------------------------------------------------------------------

    def row_cipher(self):
        what, target = "encipher an 11-digit number (vs OpenSSL floor)", "<= 1.2x floor"
        try:
            bench = self.program("bench_protocol")
            floor = self.program("floor_cipher")
            orvmsg = self.program("orvmsg")

            def ours():
                _, out = self.run([bench, "--benchmark_filter=^BM_EncryptElevenDigits$",
                                   "--benchmark_format=json"], stdout=subprocess.PIPE)
                result = json.loads(out)["benchmarks"][0]
                scale = {"ns": 1, "us": 1e3, "ms": 1e6}[result["time_unit"]]
                return result["real_time"] * scale

            values = self.rounds({"ours": ours,
                                  "floor": lambda: self.run_json([floor, str(CIPHER_FIELDS)])})
            _, text = self.run([orvmsg, "cipher", "encrypt", "--key", "bench-session-key",
                                "01012345678"], stdout=subprocess.PIPE)
        except (Failed, ValueError, KeyError, IndexError) as e:
            self.add_failed(what, target, e)
            return
        sample = values["floor"][0]["sample"]
        same = sample in text
        self.pair(what, values["ours"], [v["ns_per_field"] for v in values["floor"]], target,
                  1.2, "ns", "" if same else "ciphertexts differ: orvmsg gave %r" % text.strip())

    # Idle handles ----------------------------------------------------------------------------

    def row_idle(self):
        rows = ("idle handles: bytes per handle", "idle handles: threads",
                "idle handles: ORVConnect at the limit")
        targets = ("<= 24 KiB", "= 1 + pool size", "fails fast (< 100 ms)")
        results = []
        try:
            probe = self.program("probe_idle")
            for _ in range(self.runs + 1):  # the first is the warm-up
                server, port = self.start_server(False)
                try:
                    results.append(self.run_json([probe, str(IDLE_HANDLES)],
                                                 env=self.client_env(port)))
                finally:
                    self.stop(server)
        except Failed as e:
            for what, target in zip(rows, targets):
                self.add_failed(what, target, e)
            return
        results = results[1:]
        per_handle = [max(r["heap_bytes_per_handle"], r["rss_bytes_per_handle"])
                      for r in results]
        note = "heap %.0f B, resident %.0f B per handle; %d handles" % (
            median([r["heap_bytes_per_handle"] for r in results]),
            median([r["rss_bytes_per_handle"] for r in results]), IDLE_HANDLES)
        self.add(rows[0], median(per_handle), None, None, targets[0],
                 median(per_handle) <= 24 * 1024, "bytes", note)
        threads = [r["threads"] for r in results]
        pool = results[0]["pool_expected"]
        self.add(rows[1], median(threads), None, None, targets[1] + " (%d)" % (pool + 1),
                 all(t == pool + 1 for t in threads), "threads",
                 "the main thread and the library's pool of max(2, cores), counted after "
                 "2.5 s idle; %d with one handle open, %d right after the connects" % (
                     results[0]["threads_with_one"], results[0]["threads_after_connects"]))
        fail = [r["fail_ms"] for r in results]
        self.add(rows[2], median(fail), None, None, targets[2],
                 all(r["fail_code"] != 0 and r["fail_ms"] < 100 for r in results), "ms",
                 "with %d handles open and every other descriptor taken (limit %d): code %d" % (
                     results[0]["open_at_limit"], results[0]["fd_limit"],
                     results[0]["fail_code"]))

    # Workbook send ---------------------------------------------------------------------------

    def row_workbook_send(self):
        rows = ("workbook send, 65,000 receivers: expansion and request",
                "workbook send, 65,000 receivers: acknowledged by the local server")
        targets = ("< 150 ms", "< 1000 ms")
        try:
            book = self.workbook()
            probe = self.program("probe_send")
            server, port = self.start_server(False)
            try:
                env = self.client_env(port)
                values = self.rounds({"ours": lambda: self.run_json([probe, "workbook", book],
                                                                    env=env)})["ours"]
            finally:
                self.stop(server)
        except Failed as e:
            for what, target in zip(rows, targets):
                self.add_failed(what, target, e)
            return
        prepare = median([v["prepare_ms"] for v in values])
        self.add(rows[0], prepare, None, None, targets[0], prepare < 150, "ms",
                 "until the send call returned, the request written")
        lost = [v for v in values if v["result"] != 0]
        if lost:
            self.add_failed(rows[1], targets[1], "%d of %d sends not acknowledged (Result %d; -1: "
                            "no answer in 30 s, the connection was lost)" % (
                                len(lost), len(values), lost[0]["result"]))
        else:
            whole = median([v["acknowledged_ms"] for v in values])
            self.add(rows[1], whole, None, None, targets[1], whole < 1000, "ms",
                     "server's Count %d" % values[0]["count"])

    # Spreadsheet import and export -------------------------------------------------------------

    def row_sheet(self):
        rows = ("import: LoadExcel of 1,000 x 11 (vs open + one getDataArray)",
                "import: first LoadExcel (vs the office's start)",
                "export: SaveExcel of a full grid (vs one setDataArray + save)")
        targets = ("<= 1.5x", "<= start + 0.5 s", "<= 1.5x")
        try:
            probe = self.program("probe_sheet")
            results = []
            for n in range(self.runs + 1):  # the first process is the warm-up
                folder = os.path.join(self.scratch, "sheet-%d" % n)
                os.makedirs(folder, exist_ok=True)
                results.append(self.run_json([probe, str(SHEET_ROUNDS), folder], timeout=300))
        except Failed as e:
            for what, target in zip(rows, targets):
                self.add_failed(what, target, e)
            return
        results = results[1:]
        ms = lambda key: [v * 1e3 for r in results for v in r[key]]
        self.pair(rows[0], ms("load"), ms("load_floor"), targets[0], 1.5, "ms",
                  "LoadExcel with the dialog answered in code, the grid filled; beside it a "
                  "second office of the same installation opens the file, reads A1:K1001 in one "
                  "getDataArray and closes it; %d processes x %d rounds" % (len(results),
                                                                             SHEET_ROUNDS))
        first = [r["first_load"] * 1e3 for r in results]
        start = [r["office_start"] * 1e3 for r in results]
        over = median([f - s for f, s in zip(first, start)])
        self.add(rows[1], median(first), median(start), None, targets[1], over <= 500, "ms",
                 "the first call of a process starts the office; beside it the start of the "
                 "second office (bootstrap and desktop); median difference %.0f ms" % over)
        self.pair(rows[2], ms("save"), ms("save_floor"), targets[2], 1.5, "ms",
                  "SaveExcel of 1,000 full rows (typed input, the number columns as texts) to "
                  ".xls; beside it a new workbook, the same texts in one setDataArray, stored "
                  "as MS Excel 97")

    # A page's call through the agent -----------------------------------------------------

    def row_page(self):
        what = "page call: sync XHR read of orvresult via pellor-agent (vs do-nothing server)"
        target = "<= 1.5x"
        started = []
        try:
            chromium = shutil.which("chromium")
            if not chromium:
                raise Failed("chromium not installed (Debian package chromium)")
            agent_port, home = self.page_agent(started, dict(os.environ))
            floor_port = self.start_floor_http(started)
            pages = PageServer(os.path.join(SOURCE_DIR, "bench", "pages"))
            started.append(pages)
            url = "http://127.0.0.1:%d/page_call.html?agent=%d&floor=%d&n=%d" % (
                pages.port, agent_port, floor_port, PAGE_CALLS)
            values = self.rounds({"page": lambda: self.run_page(chromium, url, home)})["page"]
        except Failed as e:
            self.add_failed(what, target, e)
            return
        finally:
            for process in reversed(started):
                self.stop(process)
        self.pair(what, [v["agent_ms"] for v in values], [v["floor_ms"] for v in values],
                  target, 1.5, "ms", "headless Chromium, medians of %d calls each, in turn" %
                  PAGE_CALLS)

    # A page's send through the agent ---------------------------------------------------------

    def page_agent(self, started, extra_env):
        """Registers libPellorCOM.so in a scratch registry and starts pellor-agent with
        extra_env; returns (agent port, HOME for the browser). Processes go into started."""
        agent_program = self.program("pellor-agent")
        register = self.program("pellor-register")
        module = os.path.join(self.build, "lib", "libPellorCOM.so")
        if not os.path.exists(module):
            raise Failed("libPellorCOM.so not built (target PellorCOM)")
        home = tempfile.mkdtemp(prefix="agent-home-", dir=self.scratch)
        registry = tempfile.mkdtemp(prefix="agent-registry-", dir=self.scratch)
        env = dict(extra_env, HOME=home, ORVMSG_REGISTRY_DIR=registry)
        self.run([register, "--user", module], env=env)
        ready = os.path.join(home, "agent.ready")
        agent = subprocess.Popen([agent_program, "--port", "0", "--ready-file", ready,
                                  "--idle-seconds", "600"], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(agent)
        return self.ready_port(agent, ready, "pellor-agent"), home

    def start_floor_http(self, started):
        floor = subprocess.Popen([self.program("floor_http")], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        started.append(floor)
        line = floor.stdout.readline().decode().strip()
        if not line.startswith("port="):
            raise Failed("floor_http did not start")
        return int(line[5:])

    def row_page_send(self):
        what = "page send: SendMsg to 3 receivers via pellor-agent and the local server " \
               "(vs the same session from C)"
        target = "<= 1.5x C + page-call floor"
        started = []
        try:
            chromium = shutil.which("chromium")
            c_floor = self.program("floor_c_send")
            if not chromium:
                raise Failed("chromium not installed (Debian package chromium)")
            server, port = self.start_server(False)
            started.append(server)
            env = self.client_env(port)
            agent_port, home = self.page_agent(started, env)
            http_port = self.start_floor_http(started)
            pages = PageServer(os.path.join(SOURCE_DIR, "bench", "pages"))
            started.append(pages)
            url = "http://127.0.0.1:%d/page_send.html?agent=%d&floor=%d&n=%d" % (
                pages.port, agent_port, http_port, PAGE_SENDS)
            values = self.rounds({
                "page": lambda: self.run_page(chromium, url, home),
                "c": lambda: self.run_json([c_floor, str(PAGE_SENDS)], env=env)})
        except Failed as e:
            self.add_failed(what, target, e)
            return
        finally:
            for process in reversed(started):
                self.stop(process)
        ours = [v["send_ms"] for v in values["page"]]
        call = [v["floor_ms"] for v in values["page"]]
        c = [v["median_ms"] for v in values["c"]]
        # The page's share of a send beyond the C program's, in units of the C session.
        ratios = [(o - f) / b for o, f, b in zip(ours, call, c) if b]
        ratio = median(ratios)
        self.add(what, median(ours), median(c), ratio, target,
                 ratio is not None and ratio <= 1.5, "ms",
                 "ratio = (page SendMsg - page-call floor) / C session, so the target is met "
                 "when ours <= 1.5 x C + page-call floor; page-call floor (floor_http XHR from "
                 "the same page, in turn) %.3f ms; medians of %d sends, headless Chromium; the "
                 "server said MessageCount %s" % (median(call), PAGE_SENDS,
                                                  values["page"][0]["count_sent"]))

    # A paste into the grid ----------------------------------------------------------------

    def paste_text(self):
        """A 1,000 x 11 receiver list as tab-separated UTF-8 text, made once."""
        path = os.path.join(self.scratch, "paste.txt")
        if os.path.exists(path):
            return path
        family = ["김", "이", "박", "최", "정"]
        given = ["민수", "서연", "지훈", "하은", "도윤", "수아", "예준"]
        latin = ["minsu", "seoyeon", "jihun", "haeun", "doyun", "sua", "yejun"]
        lines = []
        for row in range(1000):
            f, g = row % len(family), (row // len(family)) % len(given)
            number = "010%08d" % (row * 7919 % 100000000)
            lines.append("\t".join([
                family[f] + given[g], number, number, "02" + number[3:],
                latin[g] + ".kim@example.com", "일반" if row % 3 else "VIP",
                "%d원" % ((row % 50 + 1) * 1000), "오르빗 상사",
                "영업부" if row % 2 else "총무부", "다음 주 방문 예정",
                "확인" if row % 4 else "재확인 필요"]))
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def row_paste(self):
        what, target = "paste 1,000 x 11 tab text into the grid model (vs split into strings)", \
            "<= 2x"
        try:
            text = self.paste_text()
            probe, floor = self.program("probe_paste"), self.program("floor_split")
            values = self.rounds({
                "ours": lambda: self.run_json([probe, text, str(PASTE_ROUNDS)]),
                "floor": lambda: self.run_json([floor, text, str(PASTE_ROUNDS)])})
        except Failed as e:
            self.add_failed(what, target, e)
            return
        self.pair(what, [v["paste_us"] for v in values["ours"]],
                  [v["split_us"] for v in values["floor"]], target, 2.0, "us",
                  "PellorList::Paste of the text as text/plain at the first data cell, the grid "
                  "emptied before each; medians of %d in-process rounds, %d cells" % (
                      PASTE_ROUNDS, values["floor"][0]["cells"]))

    # The desktop host's start ---------------------------------------------------------------

    def start_xvfb(self, started):
        """An Xvfb of our own on a free display; returns its DISPLAY."""
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise Failed("Xvfb not installed (Debian package xvfb)")
        read, write = os.pipe()
        try:
            server = subprocess.Popen([xvfb, "-displayfd", str(write), "-nolisten", "tcp",
                                       "-screen", "0", "1280x1024x24"], pass_fds=(write,),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        finally:
            os.close(write)
        started.append(server)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number.isdigit():
            raise Failed("Xvfb did not start")
        return ":" + number

    def row_sender_start(self):
        what, target = "pellor-sender start to its first mapped window (vs bare Qt table)", \
            "<= 1.2x"
        started = []
        try:
            watch = self.program("first_map")
            sender = self.program("pellor-sender")
            floor = self.program("floor_qt_table")
            register = self.program("pellor-register")
            display = self.start_xvfb(started)
            runtime = tempfile.mkdtemp(prefix="xdg-", dir=self.scratch)  # mode 0700
            home = tempfile.mkdtemp(prefix="sender-home-", dir=self.scratch)
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                       XDG_RUNTIME_DIR=runtime,
                       ORVMSG_REGISTRY_DIR=tempfile.mkdtemp(prefix="registry-", dir=self.scratch))
            bare = dict(env, ORVMSG_REGISTRY_DIR=tempfile.mkdtemp(prefix="empty-",
                                                                  dir=self.scratch))
            for module in ("libPellorCOM.so", "libPellorList.so"):
                path = os.path.join(self.build, "lib", module)
                if not os.path.exists(path):
                    raise Failed("%s not built" % module)
                self.run([register, "--user", path], env=env)

            def start(program, environment):
                runs = [self.run_json([watch, "30", program], env=environment)
                        for _ in range(STARTS)]
                return {key: median([r[key] for r in runs]) for key in ("mapped_ms", "cpu_ms")}

            values = self.rounds({"ours": lambda: start(sender, env),
                                  "floor": lambda: start(floor, env),
                                  "unregistered": lambda: start(sender, bare)})
        except Failed as e:
            self.add_failed(what, target, e)
            return
        finally:
            for process in reversed(started):
                self.stop(process)
        figure = lambda name, key: median([v[key] for v in values[name]])
        self.pair(what, [v["mapped_ms"] for v in values["ours"]],
                  [v["mapped_ms"] for v in values["floor"]], target, 1.2, "ms",
                  "Xvfb, from fork to the MapNotify of the first top-level window (first_map), "
                  "medians of %d starts a round. Processor time to the map: ours %.1f ms, the "
                  "bare window %.1f ms. pellor-sender with an empty registry (no modules to "
                  "load, a message box instead): %.1f ms, %.1f ms of processor" % (
                      STARTS, figure("ours", "cpu_ms"), figure("floor", "cpu_ms"),
                      figure("unregistered", "mapped_ms"), figure("unregistered", "cpu_ms")))

    def ready_port(self, process, ready, name, field="port"):
        deadline = time.time() + 20
        while True:
            if os.path.exists(ready):
                with open(ready) as f:
                    fields = dict(l.strip().split("=", 1) for l in f if "=" in l)
                if field in fields:
                    return int(fields[field])
            if process.poll() is not None or time.time() > deadline:
                raise Failed("%s did not start" % name)
            time.sleep(0.02)

    def run_page(self, chromium, url, home):
        profile = tempfile.mkdtemp(prefix="chrome-", dir=self.scratch)
        try:
            _, dom = self.run([chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                               "--no-first-run", "--user-data-dir=" + profile, "--dump-dom",
                               url], env=dict(os.environ, HOME=home), stdout=subprocess.PIPE)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
        begin = dom.find('<pre id="results">')
        end = dom.find("</pre>", begin)
        try:
            value = json.loads(dom[begin + len('<pre id="results">'):end])
        except ValueError:
            raise Failed("the page wrote no result")
        if "error" in value:
            raise Failed("the page: %s" % value["error"])
        return value


    # The inbox page's first paint ----------------------------------------------------------

    def row_inbox(self):
        what = "inbox page: list drawn, %s stored sends (vs an empty store)" % "{:,}".format(
            INBOX_SENDS)
        target = "<= 2x"
        started = []
        try:
            server_program = self.program("orvmsg-server")
            fill = self.program("inbox_store")
            chromium = shutil.which("chromium")
            if not chromium:
                raise Failed("chromium not installed (Debian package chromium)")
            # Written where a commit costs no disk flush (tmpfs when there is one), then moved
            # beside the rest of the run: the store's writes are one transaction each.
            quick = tempfile.mkdtemp(prefix="orv-inbox-", dir="/dev/shm"
                                     if os.path.isdir("/dev/shm") else self.scratch)
            urls = {}
            fills = {}
            try:
                for name, sends in (("full", INBOX_SENDS), ("empty", 0)):
                    made = os.path.join(quick, name + ".db")
                    fills[name] = self.run_json([fill, made, str(sends)])
                    store = os.path.join(self.scratch, "inbox-%s.db" % name)
                    shutil.move(made, store)
                    storage = os.path.join(self.scratch, "inbox-%s-storage" % name)
                    ready = os.path.join(self.scratch, "inbox-%s.ready" % name)
                    server = subprocess.Popen(
                        [server_program, "--port", "0", "--http-port", "0", "--db", store,
                         "--storage", storage, "--no-token", "--no-stdin", "--quiet",
                         "--ready-file", ready], stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    started.append(server)
                    port = self.ready_port(server, ready, "orvmsg-server", "http")
                    # live=0: the page reads once and opens no event stream.
                    urls[name] = "http://127.0.0.1:%d/?live=0" % port
            finally:
                shutil.rmtree(quick, ignore_errors=True)
            browser = DevToolsBrowser(chromium, tempfile.mkdtemp(prefix="chrome-",
                                                                  dir=self.scratch))
            started.append(browser)
            seen = {}

            def paint(name):
                value = browser.first_draw(urls[name])
                seen[name] = value
                return value["drawn_ms"]

            values = self.rounds({"full": lambda: paint("full"), "empty": lambda: paint("empty")})
        except Failed as e:
            self.add_failed(what, target, e)
            return
        finally:
            for process in reversed(started):
                self.stop(process)
        self.pair(what, values["full"], values["empty"], target, 2.0, "ms",
                  "headless Chromium, from navigation to the first frame that shows the message "
                  "list (the page said %r, %r); the page's first contentful paint %.0f vs %.0f "
                  "ms (last round); the store written in %.1f s by inbox_store" % (
                      seen["full"]["count"], seen["empty"]["count"], seen["full"]["fcp_ms"],
                      seen["empty"]["fcp_ms"], fills["full"]["ms"] / 1e3))

class PageServer:
    """Serves a folder on 127.0.0.1 (an origin the agent allows by default) from a thread. The
    pages are cross-origin isolated (COOP same-origin, COEP credentialless): an isolated page's
    performance.now() ticks in microseconds, an other page's in 0.1 ms steps, a step of the same
    size as the difference the page rows measure."""

    def __init__(self, folder):
        import functools
        import http.server
        import threading
        handler = functools.partial(QuietHandler, directory=folder, headers={
            "Cross-Origin-Opener-Policy": "same-origin",
            "Cross-Origin-Embedder-Policy": "credentialless"})
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.stdin = None
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def terminate(self):
        self.server.shutdown()
        self.server.server_close()

    def wait(self, timeout=None):
        self.thread.join(timeout)


class DevToolsBrowser:
    """Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe: commands in on
    descriptor 3, answers out on 4, each a JSON text ended by a zero byte). Each measurement
    opens a tab, reads when the page first drew its message list, and closes the tab."""

    # Runs in every new document before the page's own scripts (DevTools scripts are not the
    # page's, its Content-Security-Policy does not apply). Notes the time of the first frame
    # after the list got its content: the rAF callback runs just before that frame is drawn,
    # the timeout right after it.
    WATCH = r"""
(() => {
  if (location.pathname !== '/') return;
  new MutationObserver((_, observer) => {
    const list = document.getElementById('messages');
    if (!list || !list.firstChild) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => {
      window.__inboxDrawn = {
        drawn_ms: performance.now(), items: list.children.length,
        count: (document.getElementById('count') || {}).textContent || list.textContent,
      };
    }, 0));
  }).observe(document, { childList: true, subtree: true });
})();
"""

    def __init__(self, chromium, profile):
        import fcntl
        theirs_in, self.ours_out = os.pipe()
        self.ours_in, theirs_out = os.pipe()
        # Out of the way of 3 and 4 before the child moves them there.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (theirs_in, theirs_out)]
        os.close(theirs_in)
        os.close(theirs_out)

        def descriptors():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.profile = profile
        self.stdin = None
        self.process = subprocess.Popen(
            [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(3, 4), preexec_fn=descriptors)
        for fd in high:
            os.close(fd)
        self.next_id = 0
        self.buffer = b""

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.ours_out, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            end = self.buffer.find(b"\0")
            if end >= 0:
                answer = json.loads(self.buffer[:end])
                self.buffer = self.buffer[end + 1:]
                if answer.get("id") != self.next_id:
                    continue  # an event, or a late answer
                if "error" in answer:
                    raise Failed("Chromium: %s: %s" % (method, answer["error"].get("message")))
                return answer.get("result", {})
            import select
            left = deadline - time.time()
            if left <= 0 or not select.select([self.ours_in], [], [], left)[0]:
                raise Failed("Chromium did not answer %s" % method)
            chunk = os.read(self.ours_in, 1 << 16)
            if not chunk:
                raise Failed("Chromium ended")
            self.buffer += chunk

    def first_draw(self, url, timeout=30):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        try:
            session = self.call("Target.attachToTarget", {"targetId": target,
                                                          "flatten": True})["sessionId"]
            self.call("Page.enable", {}, session)  # without it the script is not added
            self.call("Page.addScriptToEvaluateOnNewDocument", {"source": self.WATCH},
                      session)
            self.call("Page.navigate", {"url": url}, session)
            deadline = time.time() + timeout
            while time.time() < deadline:
                found = self.call("Runtime.evaluate", {
                    "expression": "location.pathname === '/' && window.__inboxDrawn || null",
                    "returnByValue": True}, session)["result"].get("value")
                if found:
                    # Paint entries are told a little after their frame.
                    time.sleep(0.2)
                    found["fcp_ms"] = self.call("Runtime.evaluate", {
                        "expression": "(performance.getEntriesByName("
                                      "'first-contentful-paint')[0] || {startTime: -1})"
                                      ".startTime", "returnByValue": True},
                        session)["result"].get("value")
                    return found
                time.sleep(0.02)
            raise Failed("the inbox page drew no message list in %d s" % timeout)
        finally:
            self.call("Target.closeTarget", {"targetId": target})

    def terminate(self):
        try:
            self.call("Browser.close", timeout=5)
        except (Failed, OSError):
            self.process.terminate()

    def wait(self, timeout=None):
        try:
            self.process.wait(timeout)
        finally:
            if self.process.returncode is not None and self.ours_in >= 0:
                os.close(self.ours_out)
                os.close(self.ours_in)
                self.ours_in = self.ours_out = -1
                shutil.rmtree(self.profile, ignore_errors=True)

    def kill(self):
        self.process.kill()

def QuietHandler(*args, headers=None, **kwargs):
    import http.server

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def end_headers(self):
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            super().end_headers()

    return Handler(*args, **kwargs)


MEASUREMENTS = {
    "alaw": Bench.row_alaw,
    "xls": Bench.row_xls,
    "sync": Bench.row_sync,
    "async": Bench.row_async,
    "cipher": Bench.row_cipher,
    "idle": Bench.row_idle,
    "workbook": Bench.row_workbook_send,
    "sheet": Bench.row_sheet,
    "page": Bench.row_page,
    "inbox": Bench.row_inbox,
    "pagesend": Bench.row_page_send,
    "paste": Bench.row_paste,
    "start": Bench.row_sender_start,
}


def number(value):
    if value is None:
        return "-"
    if abs(value) >= 1000:
        return "{:,.0f}".format(value)
    return "{:.3g}".format(value) if abs(value) < 10 else "{:.1f}".format(value)


def print_table(rows):
    header = ("what", "ours", "peer/floor", "ratio", "target", "met")
    lines = [(r["what"], number(r["ours"]) + (" " + r["unit"] if r["ours"] is not None else ""),
              number(r["peer"]), ("%.2fx" % r["ratio"]) if r["ratio"] is not None else "-",
              r["target"], "yes" if r["met"] else "no") for r in rows]
    widths = [max(len(h), *(len(l[i]) for l in lines)) if lines else len(h)
              for i, h in enumerate(header)]
    fmt = "  ".join("{:<%d}" % w for w in widths)
    print(fmt.format(*header))
    print(fmt.format(*("-" * w for w in widths)))
    for line, row in zip(lines, rows):
        print(fmt.format(*line))
        if row["note"]:
            print("    " + row["note"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="build folder with bin/")
    parser.add_argument("--runs", type=int, default=5, help="rounds after the warm-up")
    parser.add_argument("--json", help="where the JSON goes (default BUILD/bench.json)")
    parser.add_argument("--only", choices=sorted(MEASUREMENTS), help="one measurement")
    parser.add_argument("--list", action="store_true", help="name the measurements")
    args = parser.parse_args()
    if args.list:
        print("\n".join(MEASUREMENTS))
        return 0
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    build = os.path.abspath(args.build)
    # A stopped run still stops the servers it started (their finally blocks run).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    with tempfile.TemporaryDirectory(prefix="orv-bench-") as scratch:
        bench = Bench(build, args.runs, scratch)
        for name, measure in MEASUREMENTS.items():
            if args.only in (None, name):
                print("running %s ..." % name, file=sys.stderr, flush=True)
                measure(bench)
    print_table(bench.rows)
    out = args.json or os.path.join(build, "bench.json")
    with open(out, "w") as f:
        json.dump({"runs": args.runs, "rows": bench.rows}, f, indent=2)
    print("\nwritten: %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
