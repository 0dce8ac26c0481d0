#!/usr/bin/env python3
"""resume_kill_program_probe: the kill window of resume_kill_probe.py in the
operator's program. OrvoVuveza runs on an X server of its own (Xvfb) with a
fresh home whose settings name `fake_marking_controller --stamps` on
127.0.0.1; the job is an analysis of one layer of small regions left in the
program's output folder with a checkpoint, so the start-up question offers
it. Each kill: the program is started, the question answered Yes, START
clicked and its questions answered Yes (real keys and clicks, xdotool, found
through the program's map of its screen, ORVO_CONTROL_MAP); at the chosen
offset after the controller's late END reply the program is stopped
(SIGSTOP), the TCP table tells whether it had read the reply, and it is
killed (SIGKILL). It is then started again the same way and runs the job to its
end from the checkpoint it left. The controller's log is the judge: was the
confirmed region marked again? The journals' "Resume/Write" records give,
per region, the program's own time from reading the reply to the checkpoint
in place.

    resume_kill_program_probe.py BUILD_DIR [--offsets 0,1,2,...] [--regions N]
        [--killed K] [--late-ms MS] [--scratch DIR]

Prints one line per kill and a summary.
"""
import argparse, os, re, shutil, signal, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import resume_kill_probe as probe  # noqa: E402

RUN_DIALOG = "加工執行..."


def start_display():
    """An X server of our own; (process, ":n")."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()


class Program:
    """The operator's program, driven through its screen map and xdotool."""

    def __init__(self, exe, env, map_path):
        self.env, self.map_path = env, map_path
        if os.path.exists(map_path):
            os.remove(map_path)
        self.p = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def alive(self):
        return self.p.poll() is None

    def items(self):
        try:
            text = open(self.map_path, encoding="utf-8", errors="replace").read()
        except OSError:
            return []
        out = []
        for line in text.split("\n"):
            f = line.split("\t")
            if len(f) != 8:
                continue
            out.append({"kind": f[0], "window": f[1].replace("\\n", "\n"),
                        "name": f[2].replace("\\n", "\n"), "value": f[3],
                        "x": int(f[4]), "y": int(f[5]), "w": int(f[6]), "h": int(f[7])})
        return out

    def find(self, kind, name="", window=None):
        for it in self.items():
            if it["kind"] == kind and it["name"].startswith(name) and \
                    (window is None or it["window"] == window):
                return it
        return None

    def tool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)

    def focus(self, title):
        r = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.p.pid), "--name",
                            "^" + re.escape(title) + "$"], env=self.env, capture_output=True,
                           text=True, timeout=30)
        ids = r.stdout.split()
        if ids:
            self.tool("windowraise", ids[-1])
            self.tool("windowfocus", ids[-1])
        return bool(ids)

    def answer_box(self):
        """Return for the box that is up (its default: Yes, OK); its text or None."""
        box = self.find("box")
        if not box:
            return None
        if self.focus(box["window"]):
            self.tool("key", "Return")
        return box["name"]

    def click(self, it):
        self.focus(it["window"])
        self.tool("mousemove", "--sync", str(it["x"] + it["w"] // 2), str(it["y"] + it["h"] // 2))
        time.sleep(0.3)
        self.tool("click", "1")

    def start_run(self, fake, until):
        """Yes to the start-up question, START, Yes to its questions, until
        `until()` holds (False after a few minutes or when the program ended)."""
        deadline = time.monotonic() + 300
        asked, clicked_at = [], 0.0
        while time.monotonic() < deadline and self.alive():
            fake.poll(0.01)
            if until():
                return True, asked
            text = self.answer_box()
            if text:
                if not asked or asked[-1] != text:
                    asked.append(text)
                time.sleep(0.5)
                continue
            start = self.find("button", "START", RUN_DIALOG)
            if start and start["value"].startswith("on") and \
                    time.monotonic() - clicked_at > 10:
                self.click(start)
                clicked_at = time.monotonic()
            time.sleep(0.2)
        return False, asked

    def kill(self):
        if self.alive():
            self.p.send_signal(signal.SIGKILL)
        self.p.wait()


def end_collectors(tag):
    """The log collectors our programs started (their environment holds our tag)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmd = open("/proc/%s/cmdline" % pid, "rb").read()
            envb = open("/proc/%s/environ" % pid, "rb").read()
        except OSError:
            continue
        if b"KVLogHarbor" in cmd and (b"ORVO_SHM_TAG=" + tag.encode() + b"\0") in envb:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


def journal_windows(home):
    out = []
    for root, _, files in os.walk(home):
        for f in files:
            if f.endswith(".rlog"):
                out += probe.journal_windows(os.path.join(root, f))
    return out


def checkpoint_next(folder):
    try:
        text = open(os.path.join(folder, "mfg_resume.json")).read()
    except OSError:
        return 0
    m = re.search(r'"nextRegion": (\d+)', text)
    return int(m.group(1)) if m else 0


def write_checkpoint(folder, next_region):
    with open(os.path.join(folder, "mfg_resume.json"), "w") as f:
        f.write('{\n  "version": 2,\n  "timestamp": "2026-01-01T00:00:00.000",\n'
                '  "docPath": "",\n  "slotType": "main",\n  "layer1": 1,\n  "pass1": 1,\n'
                '  "polishPi": -1,\n  "nextRegion": %d,\n  "nextLayer": 1,\n  "nextPass": 1,\n'
                '  "machineStartJson": "{}"\n}\n' % next_region)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--offsets", default="0,1,2,3,4,5,6,8,10,12,15,18,21,25,30")
    ap.add_argument("--regions", type=int, default=8)
    ap.add_argument("--killed", type=int, default=4, help="the region whose END reply comes late")
    ap.add_argument("--late-ms", type=int, default=300)
    ap.add_argument("--scratch", default="/tmp/resume_kill_program_probe")
    a = ap.parse_args()
    exe = os.path.join(a.build, "app/OrvoVuveza")
    fake_exe = os.path.join(a.build, "tests/job/fake_marking_controller")
    shutil.rmtree(a.scratch, ignore_errors=True)
    home = os.path.join(a.scratch, "home")
    os.makedirs(home)
    xvfb, display = start_display()
    tag = "k%d" % os.getpid()
    env = dict(os.environ, HOME=home, DISPLAY=display, LANG="C.UTF-8", LC_ALL="C.UTF-8",
               GDK_BACKEND="x11", NO_AT_BRIDGE="1", ORVO_SHM_TAG=tag,
               ORVO_CONTROL_MAP=os.path.join(a.scratch, "screen.map"))
    for k in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(k, None)
    folder = os.path.join(home, ".local/state/OrvoVuveza/temp")
    results = []
    try:
        for planned in [int(x) for x in a.offsets.split(",")]:
            probe.make_folder(folder, a.regions)
            write_checkpoint(folder, 1)
            fake = probe.Fake(fake_exe, ["END:%d:late:%d" % (a.killed, a.late_ms),
                                         "END:%d:late:2000" % (a.killed + 1)])
            os.makedirs(os.path.join(home, ".config/OrvoVuveza"), exist_ok=True)
            with open(os.path.join(home, ".config/OrvoVuveza/profile.ini"), "w") as f:
                f.write("[RemoteOrvo]\nIP=127.0.0.1\nPort=%d\nTimeoutSec=10\n"
                        "MoveTimeoutSec=10\n" % fake.port)
            prog = Program(exe, env, env["ORVO_CONTROL_MAP"])
            ends = lambda: [t for t, l in fake.lines if l == "END[]"]  # noqa: E731
            ok, asked = prog.start_run(fake, lambda: len(ends()) >= a.killed)
            if not ok:
                print("planned %3d ms: the run never reached the late reply; asked %r"
                      % (planned, asked), flush=True)
                prog.kill()
                fake.stop()
                continue
            # The reply leaves late_ms after the END line's arrival.
            plan = ends()[a.killed - 1] + (a.late_ms + planned) / 1000.0
            while time.monotonic() < plan:
                pass
            sent_at, killed_at, unread = probe.freeze_and_kill(prog.p.pid, fake.port)
            prog.p.wait()
            end_collectors(tag)
            t_end = time.monotonic() + 0.3
            while time.monotonic() < t_end:
                fake.poll(0.05)
            first = [l for _, l in fake.lines]
            left = checkpoint_next(folder)

            prog = Program(exe, env, env["ORVO_CONTROL_MAP"])
            ok2, asked2 = prog.start_run(fake, lambda: prog.find("box", "加工完成") is not None)
            if not ok2:
                print("  the resume did not complete; asked %r" % asked2, flush=True)
            prog.kill()
            end_collectors(tag)
            t_end = time.monotonic() + 0.3
            while time.monotonic() < t_end:
                fake.poll(0.05)
            fake.stop()
            lines = [l for _, l in fake.lines]
            before, after = probe.marks(first), probe.marks(lines[len(first):])
            again = before.get(a.killed, 0) > 0 and after.get(a.killed, 0) > 0
            if not fake.late:
                print("planned %3d ms: killed before the reply left" % planned, flush=True)
                continue
            actual = (sent_at - fake.late[0]) * 1000
            upper = (killed_at - fake.late[0]) * 1000
            results.append((planned, actual, again, ok2, unread))
            print("planned %3d ms  real offset %7.2f..%.2f ms  %d bytes unread at the kill  "
                  "checkpoint next region %d  region %d marked again on resume: %s%s"
                  % (planned, actual, upper, unread, left, a.killed,
                     "YES" if again else "no",
                     "" if ok2 else "  (the resume did not complete)"), flush=True)
    finally:
        end_collectors(tag)
        for name in os.listdir("/dev/shm"):
            if tag in name:
                try:
                    os.remove(os.path.join("/dev/shm", name))
                except OSError:
                    pass
        xvfb.terminate()
        xvfb.wait()
    probe.summary(results)
    print("resumes completed: %d of %d" % (sum(1 for r in results if r[3]), len(results)))
    w = sorted(journal_windows(home))
    if w:
        print("journal reply read -> checkpoint placed, %d regions: median %.3f ms, "
              "p99 %.3f ms, worst %.3f ms"
              % (len(w), w[len(w) // 2], w[min(len(w) - 1, (len(w) * 99 + 99) // 100 - 1)],
                 w[-1]))


if __name__ == "__main__":
    main()
