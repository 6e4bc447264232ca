#!/usr/bin/env python3
"""Where a served frame's time goes, from a scheduler and system-call trace of the serving benchmark.

Record a run, then read it:

  perf record -k CLOCK_MONOTONIC -o frames.data -e 'sched:sched_switch,sched:sched_waking,\
syscalls:sys_enter_read,syscalls:sys_exit_read,syscalls:sys_enter_recvfrom,syscalls:sys_exit_recvfrom,\
syscalls:sys_enter_sendto,syscalls:sys_exit_sendto,syscalls:sys_enter_sendmsg,syscalls:sys_exit_sendmsg' \\
      taskset -c 4,5 build/bench/TorvaneORT/torvane_ort_serving_bench --seconds 4
  perf script -i frames.data -F comm,tid,cpu,time,event,trace | bench/TorvaneORT/frame_timeline.py

For every request the client sends (a send of 100,000 bytes or more) it finds the thread that
reads it whole (the model server's session, or a floor's thread) and prints, per such thread, the
medians from the start of the client's send (A) to: the send's end (B), the server thread's
wake-up (W) and its first run after that (S) when it slept until the request came, the end of its
read of the whole request (R), the start of its reply's send (X), and the client's first read of
the reply (C); and how often the server thread read on the client's processor. Frames sent
within 10 ms of the previous reply count as flat out, the others as paced.
"""
import re
import statistics
import sys

LINE = re.compile(r"^\s*(.+?)\s+(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+\S+:(\S+):\s*(.*)$")
LARGE = 100_000
SERVERS = ("torvane-session", "floor-")
SENDS = ("sys_enter_sendto", "sys_enter_sendmsg")
READ_EXITS = ("sys_exit_read", "sys_exit_recvfrom")


def events(lines):
    for line in lines:
        m = LINE.match(line)
        if m:
            comm, tid, cpu, t, name, rest = m.groups()
            yield float(t) * 1e6, comm, int(tid), int(cpu), name, rest


def length(name, rest):
    """Bytes a send asks for or a read returned, where the trace says."""
    if name == "sys_enter_sendto":
        m = re.search(r"len: (0x[0-9a-f]+)", rest)
        return int(m.group(1), 16) if m else 0
    if name in READ_EXITS:
        m = re.match(r"(0x[0-9a-f]+)", rest.strip())
        return int(m.group(1), 16) if m else 0
    return 0


def frames(trace):
    """One dict of stamps per request, from the client's send to its first read of the reply."""
    servers = {}  # tid -> name
    client = None
    current = None
    last_reply = None
    done = []
    for t, comm, tid, cpu, name, rest in trace:
        if comm.startswith(SERVERS):
            servers[tid] = comm
        if name == "sys_enter_sendto" and length(name, rest) >= LARGE and (client is None or tid == client):
            client = tid
            current = {"A": t, "client_cpu": cpu, "paced": last_reply is None or t - last_reply > 10_000}
            continue
        if current is None:
            continue
        server = current.get("server")
        if tid == client and name == "sys_exit_sendto" and "B" not in current:
            current["B"] = t
        elif name == "sched_waking":
            m = re.search(r"pid=(\d+)", rest)
            woken = int(m.group(1)) if m else -1
            if woken in servers and woken not in current.setdefault("woken", {}):
                current["woken"][woken] = t
        elif name == "sched_switch":
            m = re.search(r"next_pid=(\d+)", rest)
            ran = int(m.group(1)) if m else -1
            if ran in current.get("woken", {}) and ran not in current.setdefault("ran", {}):
                current["ran"][ran] = t
        elif tid in servers and server is None and name in READ_EXITS and length(name, rest) >= LARGE:
            current["server"] = tid
            current["R"] = t
            current["server_cpu"] = cpu
        elif tid == server and name in SENDS and "X" not in current:
            current["X"] = t
        elif tid == client and name in READ_EXITS and "X" in current:
            current["C"] = t
            last_reply = t
            current["name"] = servers[server]
            # Wake-up stamps only for a thread that slept until the request came.
            woken = current.get("woken", {}).get(server)
            ran = current.get("ran", {}).get(server)
            if woken is not None and woken < current["R"]:
                current["W"] = woken
                if ran is not None and ran <= current["R"]:
                    current["S"] = ran
            done.append(current)
            current = None
    return done


def report(done):
    by_server = {}
    for frame in done:
        pace = "paced" if frame["paced"] else "flat out"
        by_server.setdefault((pace, frame["name"]), []).append(frame)
    spans = [("A", "B", "send"), ("A", "W", "woken"), ("W", "S", "W-S"), ("A", "R", "read"),
             ("R", "X", "R-X"), ("X", "C", "X-C"), ("A", "C", "total")]
    print("medians in us from the start of the client's send (A); W-S, R-X and X-C between stamps")
    for pace, name in sorted(by_server):
        frames_of = by_server[(pace, name)]
        cells = []
        for start, end, label in spans:
            values = [f[end] - f[start] for f in frames_of if start in f and end in f]
            cells.append(f"{label} {statistics.median(values):7.1f}" if values else f"{label}     -  ")
        shared = sum(1 for f in frames_of if f.get("server_cpu") == f["client_cpu"])
        print(f"{pace:8} {name:16} {len(frames_of):5} frames  " + "  ".join(cells) +
              f"  on the client's processor {shared}/{len(frames_of)}")


if __name__ == "__main__":
    report(frames(events(sys.stdin)))
