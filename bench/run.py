#!/usr/bin/python3
"""The benchmark runner: the client against the bare baseline program, in A B A B pairs.

Each run is one private desktop session of the end-to-end harness (Xvfb with openbox, a private
session bus, the loopback HTTPS server on the test address) in which one program, the baseline
(A) or the client (B), loads the benchmark page (bench/page.js). The page measures the bridge
figures itself and reports them; the runner measures start-up (process start to the page's
first bridge answer, and to the window mapped), the UI process's memory once the page has
loaded, and the relay (a second start with a link, to the moment the page hears of it; for the
baseline, process start + one gdbus call of the same method until it returns).

Prints each figure as median [min .. max] per program, the ratio client/baseline of every pair
and their median, writes everything to bench/results/latest.json, and ends with one line
`ratios: NAME=VALUE ...`. scripts/bench builds the programs and calls this.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import queue
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))
# A port of our own (scripts/bench builds the client for it), so that benchmarks and the
# end-to-end tests never wait for each other.
os.environ.setdefault("QUIZORA_E2E_PORT", "27543")

import harness  # noqa: E402
from harness import APP_URL, CERT, DIE_WITH_HARNESS, Response, Session  # noqa: E402

BUS_NAME = "com.quizora.quizora.SingleInstance"
OBJECT_PATH = "/com/quizora/quizora/SingleInstance"
RELAY_METHOD = "org.SingleInstance.DBus.ExecuteCallback"

# name: (label, unit, direction, target). direction "time": smaller is better, the ratio is
# client/baseline of the times; "rate": larger is better, the ratio is client/baseline of the
# rates; "abs": the client's own figure, which the target is for.
RATIOS = {
    "http_small": ("small call, HTTP path (median latency)", "ms", "time", ("<=", 1.10)),
    "msg_small": ("small call, message path (median latency)", "ms", "time", ("<=", 1.05)),
    "inflight64_calls_per_s": ("64 in flight, HTTP path", "1/s", "rate", (">=", 0.95)),
    "raw_up_16m": ("16 MiB raw, page to native", "MiB/s", "rate", (">=", 0.95)),
    "raw_down_16m": ("16 MiB raw, native to page", "MiB/s", "rate", (">=", 0.95)),
    "channel_json_1m": ("1 MiB JSON, message path + channel", "MiB/s", "rate", (">=", 0.90)),
    "cold_start": ("cold start to first bridge answer", "ms", "time", ("<=", 1.00)),
    "rss": ("UI process resident memory", "MiB", "time", ("<=", 1.00)),
    "relay": ("relay to the page (baseline: gdbus call)", "ms", "time", ("<=", 1.5)),
    "events_per_s": ("events, deliveries per second (emits: message path)", "1/s", "rate",
                     (">=", 0.95)),
    "events_other_subs": ("events rate with 1,000 other subs / without", "", "abs", (">=", 0.90)),
}

# The figures measured with the CPU time of both main threads per call (per delivery for
# "events"), shown as FIGURE_ui_cpu and FIGURE_web_cpu.
CPU_FIGURES = {
    "http_small": "small call, HTTP path",
    "msg_small": "small call, message path",
    "inflight64": "64 in flight, HTTP path",
    "inflight64_msg": "64 in flight, message path",
    "inflight64_bare_headers": "64 in flight, bare fetch",
    "events": "events",
    "http_small_headers": "small call with the client's headers (baseline)",
    "http_direct": "small call by a bare fetch with the client's headers (client)",
}

# Per-pair ratios of a client figure to a different figure of the baseline's, without a target:
# the 64 calls in flight against the baseline's bare fetches carrying the transport's request
# headers (and answering with its response headers), which the engine makes the baseline pay
# for too.
CROSS = {
    "inflight64_vs_headers": ("64 in flight, HTTP path / the baseline's with the transport's "
                              "headers", "inflight64_calls_per_s", "inflight64_bare_headers"),
}

# Figures shown beside the ratios, without a target of their own.
EXTRA = {
    **{f"{figure}_{side}_cpu": (f"{what}: {process} main thread CPU per call", "us")
       for figure, what in CPU_FIGURES.items()
       for side, process in (("ui", "UI"), ("web", "web process"))},
    "inflight64": ("64 in flight, HTTP path (time of the batch)", "ms"),
    "inflight64_bare_headers": ("64 in flight, bare fetch with the transport's headers", "1/s"),
    "http_small_p99": ("small call, HTTP path (p99 latency)", "ms"),
    "msg_small_p99": ("small call, message path (p99 latency)", "ms"),
    "http_calls_per_s": ("small calls one at a time, HTTP path", "1/s"),
    "script_cost": ("page scripts' share of a small HTTP call (less a bare fetch's)", "us"),
    "http_small_headers": ("small call, HTTP path, with the client's headers (median)", "ms"),
    "http_direct": ("small call, HTTP path, bare fetch with the client's headers (median)", "ms"),
    "msg_calls_per_s": ("small calls one at a time, message path", "1/s"),
    "inflight64_msg_calls_per_s": ("64 in flight, message path", "1/s"),
    "cold_start_mapped": ("cold start to window mapped", "ms"),
    "pss": ("UI process proportional memory", "MiB"),
    "rss_after": ("UI process resident memory after the figures", "MiB"),
    "relay_exit": ("relay: second start until it exits", "ms"),
    "events_http_per_s": ("events, deliveries per second (emits: HTTP path)", "1/s"),
    "relay_linked": ("relay: start + call from a WebKit-linked program", "ms"),
    "cpu_ui": ("CPU time of the UI process while the page measures", "s"),
    "cpu_web": ("CPU time of the web process while the page measures", "s"),
}


def log(text: str) -> None:
    print(f"[bench] {text}", file=sys.stderr, flush=True)


def page_html(config: dict) -> str:
    script = (BENCH / "page.js").read_text().replace("__BENCH_CONFIG__", json.dumps(config))
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Quizora benchmark</title>"
            f"<script>{script}</script></head><body>benchmark</body></html>")


class MapWatch:
    """The map watcher in the session's display; `mapped(pid)` is the wall-clock time the first
    window of that process was mapped."""

    def __init__(self, binary: Path, env: dict[str, str]):
        self.proc = subprocess.Popen(DIE_WITH_HARNESS + [str(binary)], env=env,
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     text=True, start_new_session=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise harness.HarnessError("the map watcher did not start")
        self.maps: list[tuple[int, float]] = []
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self) -> None:
        for line in self.proc.stdout:
            pid, when = line.split()
            self.maps.append((int(pid), float(when)))

    def mapped(self, pid: int, timeout: float = 10.0) -> float | None:
        def found():
            return next((t for p, t in list(self.maps) if p == pid), None)
        try:
            return harness.wait_for(found, timeout, "the window to be mapped", interval=0.01)
        except harness.HarnessError:
            return None

    def stop(self) -> None:
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def memory_mib(pid: int) -> tuple[float, float]:
    """(VmRSS, Pss) of a process, MiB."""
    rss = pss = 0.0
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1]) / 1024
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                pss = int(line.split()[1]) / 1024
    except OSError:
        pass
    return rss, pss


def thread_cpu(pids: list[int]) -> dict[str, float]:
    """CPU time used so far by the threads of `pids` (their schedstat), seconds, by thread name
    ("main" for each process's first thread)."""
    times: dict[str, float] = {}
    for pid in pids:
        for task in Path(f"/proc/{pid}/task").glob("*"):
            try:
                name = "main" if task.name == str(pid) else (task / "comm").read_text().strip()
                used = int((task / "schedstat").read_text().split()[0]) / 1e9
            except (OSError, ValueError, IndexError):
                continue  # a thread that just ended
            times[name] = times.get(name, 0.0) + used
    return times


def main_thread_cpu(pids: list[int]) -> float:
    """CPU time the first threads of `pids` have used so far, seconds."""
    return sum(int(Path(f"/proc/{pid}/task/{pid}/schedstat").read_text().split()[0])
               for pid in pids) / 1e9


def cpu_used(before: dict[str, float], after: dict[str, float]) -> dict[str, float]:
    """CPU seconds per thread name between two thread_cpu readings, and their "total"."""
    used = {name: round(t - before.get(name, 0.0), 3) for name, t in after.items()}
    used = {name: t for name, t in used.items() if t >= 0.001}
    return {"total": round(sum(used.values()), 3)} | dict(sorted(used.items(),
                                                                key=lambda item: -item[1]))


def web_processes(program: harness.Client) -> list[int]:
    """The engine's web-content processes below the UI process."""
    found = []
    for pid in program.descendants():
        try:
            if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWebProces"):
                found.append(pid)
        except OSError:
            pass
    return found


def exit_timer(proc: subprocess.Popen) -> dict:
    """Records the wall-clock time at which `proc` ends (key "at")."""
    out: dict = {}

    def wait():
        proc.wait()
        out["at"] = time.time()
    thread = threading.Thread(target=wait, daemon=True)
    thread.start()
    out["thread"] = thread
    return out


def start_perf(program: harness.Client, out: Path) -> subprocess.Popen:
    """Samples the UI process and the engine's processes below it (cpu-clock, call graphs)
    until stopped with SIGINT."""
    out.parent.mkdir(parents=True, exist_ok=True)
    pids = ",".join(str(p) for p in [program.pid] + program.descendants())
    return subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-g",
                             "-p", pids, "-o", str(out)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def stop_perf(proc: subprocess.Popen) -> None:
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=60)


def run_once(kind: str, binaries: dict[str, Path], config: dict, relays: int,
             perf: Path | None = None) -> dict:
    """One session with one program; returns its figures."""
    go = threading.Event()
    routes = {
        "/": Response(page_html(config), headers=[
            # Cross-origin isolation gives performance.now() its fine resolution.
            ("Cross-Origin-Opener-Policy", "same-origin"),
            ("Cross-Origin-Embedder-Policy", "require-corp")]),
        "/go": Response("", content_type="text/plain", hold=go, max_hold=120.0),
    }
    figures: dict = {}
    with Session(routes, name=f"bench-{kind}") as s:
        s.baseline_binary = binaries["baseline"]
        watch = MapWatch(binaries["mapwatch"], s.base_env())
        try:
            os.environ["QUIZORA_BIN"] = str(binaries[kind])
            args = [APP_URL, str(CERT)] if kind == "baseline" else []
            started = time.time()
            program = s.start_client(args=args)
            loaded = s.wait_report(timeout=60, match=lambda r: r.get("phase") in ("loaded",
                                                                                  "failed"))
            if loaded["phase"] == "failed":
                raise harness.HarnessError(f"{kind}: the page failed: {loaded['error']}")
            figures["cold_start"] = loaded["firstAnswer"] - started * 1000
            mapped = watch.mapped(program.pid)
            figures["cold_start_mapped"] = (mapped - started) * 1000 if mapped else None
            figures["rss"], figures["pss"] = memory_mib(program.pid)
            web = web_processes(program)
            s.server.routes["/cpu"] = Response(
                lambda: f"{main_thread_cpu([program.pid]):.9f} {main_thread_cpu(web):.9f}",
                content_type="text/plain")
            if kind == "client":
                # The key for the page's records and requests made by hand (see page.js), read
                # out of the client's memory before the figures start: no page script sees it.
                s.server.routes["/invoke-key"] = Response(harness.invoke_key_of(program.pid),
                                                          content_type="text/plain")
            recorder = start_perf(program, perf) if perf else None
            if recorder:
                time.sleep(0.5)  # perf attaches before the figures start
            cpu = (thread_cpu([program.pid]), thread_cpu(web))
            go.set()

            done = s.wait_report(timeout=600, match=lambda r: r.get("phase") in ("done",
                                                                                "failed"))
            if recorder:
                stop_perf(recorder)
            figures["rss_after"], _ = memory_mib(program.pid)
            # While the page measures: seconds by thread, kept in the results for profiling.
            figures["cpu_ui_threads"] = cpu_used(cpu[0], thread_cpu([program.pid]))
            figures["cpu_web_threads"] = cpu_used(cpu[1], thread_cpu(web))
            figures["cpu_ui"] = figures["cpu_ui_threads"]["total"]
            figures["cpu_web"] = figures["cpu_web_threads"]["total"]
            if done["phase"] == "failed":
                raise harness.HarnessError(f"{kind}: the page failed: {done['error']}")
            figures.update(page_figures(done["results"]))
            figures.update(relay_figures(kind, s, program, relays))
            if not program.running():
                raise harness.HarnessError(f"{kind} ended early: {program.stderr[-2000:]}")
        finally:
            watch.stop()
    return figures


def page_figures(r: dict) -> dict:
    def rate(entry):
        return entry.get("mib_s") if isinstance(entry, dict) and "mib_s" in entry else None

    def get(name, key):
        return r[name].get(key)
    out = {
        "isolated": r["isolated"],
        "small_command": r["small_command"],
        "http_small": get("http_small", "median_ms"),
        "http_small_p99": get("http_small", "p99_ms"),
        "http_calls_per_s": get("http_small", "calls_per_s"),
        "msg_small": get("msg_small", "median_ms"),
        "msg_small_p99": get("msg_small", "p99_ms"),
        "msg_calls_per_s": get("msg_small", "calls_per_s"),
        "http_small_headers": (r.get("http_small_headers") or {}).get("median_ms"),
        "http_direct": (r.get("http_direct") or {}).get("median_ms"),
        "inflight64": get("inflight64", "ms"),
        "inflight64_calls_per_s": get("inflight64", "calls_per_s"),
        "inflight64_msg_calls_per_s": get("inflight64_msg", "calls_per_s"),
        **{f"{figure}_{side}_cpu": (r.get(figure) or {}).get(f"{side}_cpu_us")
           for figure in CPU_FIGURES for side in ("ui", "web")},
        "inflight64_bare_headers": (r.get("inflight64_bare_headers") or {}).get("calls_per_s"),
        "raw_up_16m": rate(r["raw_up_16m"]),
        "raw_down_16m": rate(r["raw_down_16m"]),
        "channel_json_1m": rate(r["channel_json_1m"]),
        "skipped": {name: r[name]["skipped"] for name in
                    ("raw_up_16m", "raw_down_16m", "channel_json_1m", "events", "events_http")
                    if isinstance(r.get(name), dict) and "skipped" in r[name]},
    }
    # The client's page scripts' share of a small HTTP call: its call through the transport less
    # the same call by a bare fetch with the transport's headers. (The page cannot answer the
    # transport's fetches itself: the transport holds the engine's fetch from document start.)
    if out["http_small"] is not None and out["http_direct"] is not None:
        out["script_cost"] = (out["http_small"] - out["http_direct"]) * 1000
    events = r.get("events")
    if isinstance(events, dict) and "per_s" in events:
        out["events_per_s"] = events["per_s"]
        if "other_subs_per_s" in events:
            out["events_other_subs_per_s"] = events["other_subs_per_s"]
            out["events_other_subs"] = events["other_subs_per_s"] / events["per_s"]
    events = r.get("events_http")
    if isinstance(events, dict) and "per_s" in events:
        out["events_http_per_s"] = events["per_s"]
    return out


def next_report(s: Session, program: harness.Client, phase: str, timeout: float = 30.0) -> dict:
    """The next report of `phase` from the page, while `program` runs. (The session's own wait
    watches the newest process started, which for a relay is the second start, gone at once.)"""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = s.server.reports.get(timeout=0.2)
        except queue.Empty:
            if not program.running():
                raise harness.GaveUp(f"the program ended with {program.proc.returncode}")
            continue
        if value.get("phase") == phase:
            return value
    raise harness.HarnessError(f"timed out after {timeout:g}s waiting for {phase}")


def relay_figures(kind: str, s: Session, program: harness.Client, relays: int) -> dict:
    """Median over `relays` tries: the client started again with a link, until the page hears
    of the link (and until that second copy exits); for the baseline, gdbus started with one
    call of the relay method, until it exits."""
    to_page, to_exit = [], []
    if relays <= 0:
        return {}
    for i in range(relays):
        link = f"quizora://bench/relay-{i}"
        if kind == "client":
            started = time.time()
            second = s.start_client(args=[link])
            ended = exit_timer(second.proc)
            heard = next_report(s, program, "deeplink")
            ended["thread"].join(30)
            to_page.append(heard["at"] - started * 1000)
            to_exit.append((ended["at"] - started) * 1000)
        else:
            command = DIE_WITH_HARNESS + [
                "gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                "--method", RELAY_METHOD, json.dumps([link]).replace('"', "'"), "'/'"]
            started = time.perf_counter()
            subprocess.run(command, env=s.base_env(), check=True, stdout=subprocess.DEVNULL,
                           stdin=subprocess.DEVNULL, timeout=30)
            to_exit.append((time.perf_counter() - started) * 1000)
            next_report(s, program, "deeplink")
            # The same call from a program linked with GTK and WebKit, which sets up neither.
            started = time.perf_counter()
            subprocess.run(DIE_WITH_HARNESS + [str(s.baseline_binary), "--relay", link],
                           env=s.base_env(), check=True, stdin=subprocess.DEVNULL, timeout=30)
            to_page.append((time.perf_counter() - started) * 1000)
            next_report(s, program, "deeplink")
    if kind == "client":
        return {"relay": statistics.median(to_page), "relay_exit": statistics.median(to_exit)}
    return {"relay": statistics.median(to_exit), "relay_exit": statistics.median(to_exit),
            "relay_linked": statistics.median(to_page)}


# --- summary --------------------------------------------------------------------------------

def spread(values: list[float]) -> dict | None:
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "n": len(values)}


def summarise(runs: list[dict]) -> dict:
    figures = {}
    for name in list(RATIOS) + list(EXTRA):
        base = [run["baseline"].get(name) for run in runs]
        cli = [run["client"].get(name) for run in runs]
        entry = {"baseline": spread(base), "client": spread(cli), "per_pair": None, "ratio": None}
        direction = RATIOS[name][2] if name in RATIOS else "time"
        if name in RATIOS and direction == "abs":
            entry["per_pair"] = cli
            entry["ratio"] = spread(cli)
        elif name in RATIOS:
            pairs = [c / b if c is not None and b else None for b, c in zip(base, cli)]
            entry["per_pair"] = pairs
            entry["ratio"] = spread(pairs)
        figures[name] = entry
    for name, (_, figure, of_baseline) in CROSS.items():
        pairs = [run["client"].get(figure) / run["baseline"][of_baseline]
                 if run["client"].get(figure) is not None and run["baseline"].get(of_baseline)
                 else None for run in runs]
        figures[name] = {"per_pair": pairs, "ratio": spread(pairs)}
    return figures


def fmt(value: float | None) -> str:
    if value is None:
        return "n/a"
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.3f}"


def cell(entry: dict | None) -> str:
    if not entry:
        return "n/a"
    return f"{fmt(entry['median'])} [{fmt(entry['min'])} .. {fmt(entry['max'])}]"


def met(name: str, ratio: dict | None) -> str:
    target = RATIOS[name][3]
    if target is None:
        return ""
    op, limit = target
    if not ratio:
        return f"{op} {limit:g}: n/a"
    ok = ratio["median"] <= limit if op == "<=" else ratio["median"] >= limit
    return f"{op} {limit:g}: {'met' if ok else 'NOT met'}"


def print_table(figures: dict) -> None:
    rows = [("figure", "unit", "baseline median [min .. max]", "client median [min .. max]",
             "ratio median [min .. max]", "target")]
    for name, (label, unit, direction, _) in RATIOS.items():
        f = figures[name]
        rows.append((f"{name}: {label}", unit, cell(f["baseline"]), cell(f["client"]),
                     cell(f["ratio"]) if direction != "abs" else "-", met(name, f["ratio"])))
    for name, (label, unit) in EXTRA.items():
        f = figures[name]
        rows.append((f"{name}: {label}", unit, cell(f["baseline"]), cell(f["client"]), "", ""))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(text.ljust(width) for text, width in zip(row, widths)).rstrip())
    print()
    print("per-pair ratios (client/baseline; events_other_subs: the client's own figure):")
    for name in RATIOS:
        pairs = figures[name]["per_pair"] or []
        print(f"  {name}: " + " ".join(fmt(v) for v in pairs))
    print()
    print("the client's figure against another of the baseline's (median [min .. max]):")
    for name, (label, _, _) in CROSS.items():
        print(f"  {name}: {label}: {cell(figures[name]['ratio'])}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", type=Path, default=REPO / "build/bench/client/quizora")
    parser.add_argument("--baseline", type=Path,
                        default=REPO / "build/bench/baseline/quizora-bench-baseline")
    parser.add_argument("--mapwatch", type=Path,
                        default=REPO / "build/bench/baseline/quizora-bench-mapwatch")
    parser.add_argument("--pairs", type=int, default=5, help="A B pairs (at least 5 for a result)")
    parser.add_argument("--calls", type=int, default=2000, help="sequential small calls")
    parser.add_argument("--relays", type=int, default=5, help="relayed starts per run")
    parser.add_argument("--repeats", type=int, default=5,
                        help="the fewest timed runs of each throughput figure (the median counts)")
    parser.add_argument("--figure-ms", type=int, default=1000,
                        help="time each throughput figure runs for at least, ms")
    parser.add_argument("--out", type=Path, default=BENCH / "results" / "latest.json")
    parser.add_argument("--only", help="comma-separated page figures to measure (profiling)")
    parser.add_argument("--nice", type=int, default=0,
                        help="scheduling priority change for the runner and everything it starts "
                             "(negative: ahead of other work on the machine; needs root)")
    parser.add_argument("--perf", type=Path,
                        help="directory: record a perf profile (cpu-clock) of each UI process "
                             "while the page measures")
    args = parser.parse_args()

    if args.nice:
        os.nice(args.nice)
    binaries = {"client": args.client, "baseline": args.baseline, "mapwatch": args.mapwatch}
    for path in binaries.values():
        if not os.access(path, os.X_OK):
            print(f"bench: {path} is missing; scripts/bench builds it", file=sys.stderr)
            return 2
    config = {"calls": args.calls, "warmup": 200, "inflightCalls": 4000, "repeats": args.repeats,
              "figureMs": args.figure_ms,
              "events": 10000, "eventWidth": 64, "otherSubscriptions": 1000,
              "only": args.only.split(",") if args.only else None}

    runs = []
    for pair in range(args.pairs):
        run = {"pair": pair}
        for kind in ("baseline", "client"):  # A B
            log(f"pair {pair + 1}/{args.pairs}: {kind}")
            perf = args.perf / f"{kind}-{pair + 1}.data" if args.perf else None
            try:
                run[kind] = run_once(kind, binaries, config, args.relays, perf)
            except harness.HarnessError as e:  # a busy machine's hiccup: that run once more
                log(f"{kind} failed ({e}); running it again")
                run[kind] = run_once(kind, binaries, config, args.relays, perf)
        runs.append(run)

    figures = summarise(runs)
    result = {
        "when": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "machine": {"cpus": os.cpu_count(), "load_after": os.getloadavg(),
                    "kernel": platform.release()},
        "config": config | {"pairs": args.pairs, "relays": args.relays, "nice": args.nice},
        "binaries": {k: str(v) for k, v in binaries.items()},
        "figures": figures,
        "runs": runs,
    }
    print_table(figures)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(result, indent=2) + "\n")
    print(f"\nresults: {args.out}")
    def plain(name: str) -> str:
        ratio = figures[name]["ratio"]
        if not ratio:
            return "n/a"
        return f"{ratio['median']:.3f}"
    medians = " ".join(f"{name}={plain(name)}" for name in RATIOS)
    print(f"ratios: {medians}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
