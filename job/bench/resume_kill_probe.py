#!/usr/bin/env python3
"""resume_kill_probe: kills a run program at chosen offsets after a
controller's END reply (stopped first, SIGSTOP, so the TCP table can tell
whether it had read the reply; then SIGKILL), resumes it from its checkpoint in a new process, and
tells from the controller's own log whether the confirmed region was marked
again. The run is `headless_job_run` (the run model of the program, its TCP
link and its journal, in a process of its own); the controller is
`fake_marking_controller --stamps`, whose log gives the instant each reply
went out. The journals' "Resume/Write" records give, per region, the run's
own time from reading the reply to the checkpoint in place.

    resume_kill_probe.py BUILD_DIR [--offsets 0,1,2,...] [--regions N] [--scratch DIR]

Prints one line per kill (the real offset: kill instant minus the reply's
instant in the controller's log) and a summary.
"""
import argparse, os, re, signal, subprocess, sys, time, shutil, select

def make_folder(folder, regions):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    files = []
    for r in range(1, regions + 1):
        name = "layer_001_pass_1_region_%03d.dxf" % r
        files.append('    {"filename": "%s", "layer": 1, "pass": 1, "region": %d, '
                     '"depth_mm": -0.1, "cx_world_mm": %d.0, "cy_world_mm": 0.0, '
                     '"eff_cx_world_mm": %d.0, "eff_cy_world_mm": 0.0, "pen_no": 1}' % (name, r, r, r))
        with open(os.path.join(folder, name), "w") as f:
            f.write("0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n")
    with open(os.path.join(folder, "engraving_meta.json"), "w") as f:
        f.write('{\n  "engraving": {\n    "layer_order": "top_down",\n    "n_layers": 1,\n'
                '    "hatch_count": 1\n  },\n  "files": [\n' + ",\n".join(files) + "\n  ]\n}\n")

def marks(lines):
    """END lines per region in controller lines."""
    out, region = {}, 0
    for l in lines:
        m = re.search(r"_region_(\d+)", l)
        if l.startswith("ADD_LOGO_BYNAME[") and m:
            region = int(m.group(1))
        elif l == "END[]":
            out[region] = out.get(region, 0) + 1
    return out

class Fake:
    def __init__(self, exe, scripts):
        args = [exe, "--stamps"] + sum((["--script", s] for s in scripts), [])
        self.p = subprocess.Popen(args, stdout=subprocess.PIPE)
        self.fd = self.p.stdout.fileno()
        self.pending, self.lines, self.late, self.port = b"", [], [], None
        while self.port is None and self.poll(5):
            pass
    def poll(self, timeout):
        """Reads what the controller printed (raw: a buffered reader would hide
        lines from select); False when nothing came or it ended."""
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        chunk = os.read(self.fd, 65536)
        if not chunk:
            return False  # the controller ended
        self.pending += chunk
        *whole, self.pending = self.pending.split(b"\n")
        for raw in whole:
            l = raw.decode("utf-8", "replace")
            m = re.match(r"port (\d+)$", l)
            if m:
                self.port = int(m.group(1))
            m = re.match(r"rx @(\d+) (.*)", l)
            if m:
                self.lines.append((int(m.group(1)) / 1e6, m.group(2)))
            m = re.match(r"late @(\d+)", l)
            if m:
                self.late.append(int(m.group(1)) / 1e6)
        return True
    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        while self.poll(0.2):
            pass
        self.p.wait()

def unread_by(port):
    """Bytes the program connected to the controller on `port` has received
    and not read (its receive queue in the TCP table); -1 without such a
    connection."""
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[3] != "01":  # established
                continue
            if int(fields[2].split(":")[1], 16) == port:
                return int(fields[4].split(":")[1], 16)
    return -1


def freeze_and_kill(pid, port):
    """Stops the program (SIGSTOP), notes whether the controller's reply was
    still unread, then kills it (SIGKILL): a kill at the moment of the stop
    that can tell a reply the program never read from one it read and did
    not record. Returns (instant the stop was sent, instant it was sent by,
    unread bytes)."""
    sent_at = time.monotonic()
    os.kill(pid, signal.SIGSTOP)
    stopped_by = time.monotonic()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        states = []
        for t in os.listdir("/proc/%d/task" % pid):
            try:
                states.append(open("/proc/%d/task/%s/stat" % (pid, t)).read().rsplit(")", 1)[1].split()[0])
            except OSError:
                pass
        if states and all(st in "tT" for st in states):
            break
    unread = unread_by(port)
    os.kill(pid, signal.SIGKILL)
    return sent_at, stopped_by, unread


def summary(results):
    """results: (planned, real offset ms or None, marked again, ..., unread bytes)."""
    inside = [r for r in results if r[1] is not None and 0 <= r[1] <= 30]
    # The run sends nothing between END and the reply's checkpoint, so a
    # run killed without that checkpoint can have left unread only the
    # reply; once it is there, bytes unread are later replies.
    read = [r for r in inside if r[-1] <= 0 or not r[2]]
    print("kills 0-30 ms after the reply: %d, region marked again: %d; of them with the reply "
          "read by the program: %d, marked again: %d"
          % (len(inside), sum(1 for r in inside if r[2]), len(read),
             sum(1 for r in read if r[2])))


def journal_windows(path):
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return []
    return [int(x) / 1000.0 for x in re.findall(r'"replyToCheckpointUs":(\d+)', text)]

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--offsets", default="0,1,2,3,4,5,6,8,10,12,15,18,21,25,30,35")
    ap.add_argument("--regions", type=int, default=8)
    ap.add_argument("--killed", type=int, default=4, help="the region whose END reply comes late")
    ap.add_argument("--late-ms", type=int, default=300)
    ap.add_argument("--scratch", default="/tmp/resume_kill_probe")
    a = ap.parse_args()
    fake_exe = os.path.join(a.build, "tests/job/fake_marking_controller")
    run_exe = os.path.join(a.build, "tests/job/headless_job_run")
    os.makedirs(a.scratch, exist_ok=True)
    results, windows = [], []
    for planned in [int(x) for x in a.offsets.split(",")]:
        folder = os.path.join(a.scratch, "job")
        journal = os.path.join(a.scratch, "run_%d.rlog" % planned)
        for f in (journal,):
            if os.path.exists(f):
                os.remove(f)
        make_folder(folder, a.regions)
        fake = Fake(fake_exe, ["END:%d:late:%d" % (a.killed, a.late_ms),
                               "END:%d:late:2000" % (a.killed + 1)])
        run = subprocess.Popen([run_exe, folder, str(fake.port), "start", journal])
        killed_at = None
        deadline = time.monotonic() + 60
        while killed_at is None and time.monotonic() < deadline:
            fake.poll(0.01)
            ends = [t for t, l in fake.lines if l == "END[]"]
            if len(ends) >= a.killed:
                # The reply leaves late_ms (and up to one 10 ms poll) after the line.
                plan = ends[a.killed - 1] + a.late_ms / 1000.0 + planned / 1000.0
                while time.monotonic() < plan:
                    pass
                # The kill lands between these two instants.
                sent_at, killed_at, unread = freeze_and_kill(run.pid, fake.port)
        run.wait()
        t_end = time.monotonic() + 0.3
        while time.monotonic() < t_end:
            fake.poll(0.05)
        first = [l for _, l in fake.lines]
        reply = fake.late[0] if fake.late else None
        rc = subprocess.call([run_exe, folder, str(fake.port), "resume", journal])
        t_end = time.monotonic() + 0.3
        while time.monotonic() < t_end:
            fake.poll(0.05)
        fake.stop()
        lines = [l for _, l in fake.lines]
        before, after = marks(first), marks(lines[len(first):])
        # A kill before the reply left finds no reply to keep: the region is
        # marked again, rightly.
        actual = (sent_at - reply) * 1000 if reply is not None else None
        upper = (killed_at - reply) * 1000 if reply is not None else None
        again = after.get(a.killed, 0) > 0 and before.get(a.killed, 0) > 0
        results.append((planned, actual, again, rc, unread))
        windows += journal_windows(journal)
        print("planned %3d ms  real offset %s  %d bytes unread at the kill  region %d marked again on "
              "resume: %s  (resume exit %d)"
              % (planned, "%7.2f..%.2f ms" % (actual, upper) if actual is not None
                 else "before the reply", unread,
                 a.killed, "YES" if again else "no", rc), flush=True)
    summary(results)
    if windows:
        w = sorted(windows)
        print("journal reply read -> checkpoint placed, %d regions: median %.3f ms, worst %.3f ms"
              % (len(w), w[len(w) // 2], w[-1]))

if __name__ == "__main__":
    main()
