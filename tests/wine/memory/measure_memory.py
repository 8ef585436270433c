#!/usr/bin/env python3
"""Prints the resident memory of the real program under Wine + Xvfb, as the tray program holds it
over a day: before any window, while and after the first-run notice, and while and after the
triggers editor with 10,000 triggers (opened from the tray menu of the same process); then the
"--triggers-editor" switch, which runs the editor in a process of its own, while its window is
open. Figures are the Linux resident set size (VmRSS) of the process running quorvellane.exe.
Needs the Wine environment of scripts/wine-env.sh (see scripts/measure_memory.sh).
QV_MEMORY_ROUNDS=N opens and closes the editor N times; QV_MEMORY_DETAIL=1 also names the mapped
files holding the most resident memory at each point.

usage: measure_memory.py BUILD_DIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.argv = [sys.argv[0], sys.argv[1]]
import run_e2e as e2e  # noqa: E402  (shares its Wine, xdotool and seeding helpers)

SETTLE = float(os.environ.get("QV_MEMORY_SETTLE", "4"))


def exe_pids():
    """Linux pids of the processes running quorvellane.exe (read from /proc, nothing is signalled)."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if args and os.path.basename(args[0].replace(b"\\", b"/")).lower() == b"quorvellane.exe":
            pids.append(int(name))
    return pids


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def largest_mappings(pid, count=8):
    """The mapped files (or kinds of anonymous memory) holding the most resident memory."""
    sizes = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anonymous]"
            elif fields[0] == "Rss:" and name is not None:
                sizes[name] = sizes.get(name, 0) + int(fields[1])
    top = sorted(sizes.items(), key=lambda kv: -kv[1])[:count]
    return ", ".join("%s %.1f" % (n, kb / 1024.0) for n, kb in top)


def resident(label, pid):
    time.sleep(SETTLE)
    mb = rss_mb(pid)
    print("%-52s %8.1f MB" % (label, mb), flush=True)
    if os.environ.get("QV_MEMORY_DETAIL"):
        print("    largest: %s" % largest_mappings(pid), flush=True)
    return mb


def close_window(win):
    e2e.xdo("windowactivate", "--sync", win, check=False)
    time.sleep(0.3)
    e2e.xdo("key", "--window", win, "alt+F4", check=False)


def wait_gone(name, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        if not e2e.xdo("search", "--onlyvisible", "--name", name, check=False).split():
            return True
        time.sleep(0.2)
    return False


def wait_exited(timeout=30.0):
    end = time.time() + timeout
    while exe_pids() and time.time() < end:
        time.sleep(0.2)


def only_new_pid(before):
    end = time.time() + 20
    while time.time() < end:
        new = [p for p in exe_pids() if p not in before]
        if new:
            return new[0]
        time.sleep(0.2)
    raise RuntimeError("quorvellane.exe did not start")


def open_editor_from_tray():
    win = e2e.wait_for_window("Wine System Tray")
    e2e.xdo("mousemove", "--window", win, "10", "10")
    time.sleep(0.2)
    e2e.xdo("click", "3")
    time.sleep(1.0)
    for key in ("Down", "Down", "Down", "Return"):
        e2e.xdo("key", key)
        time.sleep(0.15)


def main():
    e2e.TRIGGERS = [{"trigger": "t%05d" % i, "replacement": "Replacement text number %d" % i} for i in range(10000)]
    e2e.seed(enabled=True, show_popup=False)
    figures = {}

    # 1. The resident program with no window ever opened.
    engine = e2e.Engine()
    pid = only_new_pid([])
    figures["before"] = resident("resident, before any window", pid)

    # 2. Tray -> "Define Triggers" (third item): the editor with 10,000 triggers, then closed;
    # QV_MEMORY_ROUNDS times, to tell memory that stays once from memory that grows each time.
    try:
        for round_no in range(1, int(os.environ.get("QV_MEMORY_ROUNDS", "1")) + 1):
            suffix = "" if round_no == 1 else " (round %d)" % round_no
            open_editor_from_tray()
            editor = e2e.wait_for_window("^Triggers$", 60)
            figures["editor_open"] = resident("resident, editor (10,000 triggers) open" + suffix, pid)
            close_window(editor)
            wait_gone("^Triggers$")
            figures["editor_closed"] = resident("resident, after the editor closed" + suffix, pid)
    except RuntimeError as exc:
        print("editor from the tray not measured: %s" % exc, flush=True)
    engine.stop()
    wait_exited()

    # 3. A fresh start that shows the first-run notice, which is then closed.
    e2e.run_wine([e2e.EXE, "--reset-first-run"])
    engine = e2e.Engine()
    pid = only_new_pid([])
    notice = e2e.wait_for_window("Quorvellane is Running", 30)
    figures["notice_open"] = resident("resident, first-run notice shown", pid)
    close_window(notice)
    wait_gone("Quorvellane is Running")
    figures["notice_closed"] = resident("resident, after the notice closed", pid)
    engine.stop()
    wait_exited()

    # 4. "--triggers-editor": its own process, measured while the editor is open.
    proc = e2e.wine([e2e.EXE, "--triggers-editor"])
    pid = only_new_pid([])
    editor = e2e.wait_for_window("^Triggers$", 60)
    resident("--triggers-editor process, editor open", pid)
    close_window(editor)
    try:
        rc = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.terminate()
        rc = "still running"
    print("--triggers-editor exit status: %s" % rc)

    for name in ("notice_closed", "editor_closed"):
        if name in figures:
            print("%-52s %+8.1f MB" % ("%s minus before" % name, figures[name] - figures["before"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
