#!/usr/bin/python3
"""Several samplers sharing one PostgreSQL history: S larkspan-srvc (4 by default) take the
slots of N switches (K interfaces each) served by one larkspan-simdevice --switches N, on a
PostgreSQL 15 cluster of the script's own; one of them is killed (SIGKILL) during one cycle
and started again during a later one.

    bench/share_bench.py [--build DIR] [--switches 1000] [--interfaces 10] [--cycles 10]
                         [--interval 25] [--samplers 4] [--kill-at 4] [--restart-at 7]
                         [--kill-mid-cycle] [--restart-offset 0.5] [--max-sessions 64]
                         [--keep]

Reports, per cycle (a window of the interval's grid): the samples expected (every slot once),
stored (slots with a sample in the window in the database's history), missing, and sampled
twice (slots whose interface the fleet was asked for twice or more in the window: the
store cannot show that, the same sample written twice being one value); the slots each
sampler polled and the slots `larkspanctl samplers` says it holds after the cycle. Then the
three goals, each met or not: no slot sampled twice in a cycle; at most one sample missing
per slot of the killed sampler (none for the others); every sampler within 10 % of an even
share from the second cycle after the restart on.

The killed sampler dies between its cycles (2 s after its cycle's summary, once the samples
it took are stored), or, with --kill-mid-cycle, once it has polled half its slots. The one started again
is a new process with a configuration of its own. A long run (about cycles + 2 intervals): a
script, not a test. Exit status 0 when the run went through, whether the goals were met or
not; 1 when it could not be run.
"""
import argparse
import collections
import ctypes
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER, PASSWORD = "monitor", "bench-Pw-1"
PG_BIN = "/usr/lib/postgresql/15/bin"
DATABASE, ROLE = "larkspan", "larkspan"


def parse_args():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("--build", default=os.path.join(ROOT, "build"),
                   help="the build folder (service/larkspan-srvc, app/larkspanctl, simdevice/larkspan-simdevice)")
    a.add_argument("--switches", type=int, default=1000)
    a.add_argument("--interfaces", type=int, default=10)
    a.add_argument("--cycles", type=int, default=10)
    a.add_argument("--interval", type=int, default=25)
    a.add_argument("--samplers", type=int, default=4)
    a.add_argument("--kill-at", type=int, default=4, help="the cycle in which one sampler is killed")
    a.add_argument("--restart-at", type=int, default=7, help="the cycle in which it is started again")
    a.add_argument("--kill-mid-cycle", action="store_true",
                   help="kill it once it has polled half its slots, not after its cycle")
    a.add_argument("--restart-offset", type=float, default=0.5,
                   help="when in its cycle's window it starts again, as a share of the interval")
    a.add_argument("--max-sessions", type=int, default=64)
    a.add_argument("--read-timeout-ms", type=int, default=5000)
    a.add_argument("--base-port", type=int, default=22000)
    a.add_argument("--keep", action="store_true", help="keep the run's folder (configurations, outputs, journals)")
    args = a.parse_args()
    if args.samplers < 2 or not 1 <= args.kill_at < args.restart_at <= args.cycles:
        a.error("needs 2 samplers or more and 1 <= --kill-at < --restart-at <= --cycles")
    if not 0 <= args.restart_offset < 1:
        a.error("--restart-offset is a share of the interval, 0 to below 1")
    return args


def die_with_parent():
    """In a child before exec: killed when the script dies, however it dies. The children have
    sessions of their own, so that a Ctrl-C reaches the script alone, which stops them in order."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def window_of(unix_time, interval):
    return int(unix_time // interval)


def local_stamp_to_unix(stamp):
    """"yyyy-mm-dd hh:nn:ss" in local time, as the programs print it."""
    return time.mktime(time.strptime(stamp, "%Y-%m-%d %H:%M:%S"))


class Cluster:
    """A throwaway PostgreSQL 15 cluster on a free port of 127.0.0.1, password logins
    (scram-sha-256) only; as the user nobody when the script runs as root, since the server
    refuses root. Its passwords go to a pgpass file (mode 0600) that every program reads
    through PGPASSFILE: no URI or command line holds one."""

    def __init__(self, work, remove_too):
        self.folder = tempfile.mkdtemp(prefix="larkspan-share-pg-")
        self.data = os.path.join(self.folder, "data")
        self.as_user = []
        self.started = False
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            self.as_user = ["runuser", "-u", "nobody", "--"]
        admin_password, self.password = os.urandom(16).hex(), os.urandom(16).hex()
        pw = os.path.join(self.folder, "pw")
        with open(os.open(pw, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(admin_password + "\n")
        if self.as_user:
            os.chown(pw, nobody.pw_uid, nobody.pw_gid)
        self.run([os.path.join(PG_BIN, "initdb"), "-D", self.data, "-U", "larkspan_admin", "--pwfile=" + pw,
                  "--auth=scram-sha-256", "-E", "UTF8", "--no-locale", "--no-sync", "--no-instructions"], "initdb")
        os.remove(pw)
        # Should the script be killed, the watcher stops the server and removes its folder (and
        # `remove_too`, the run's folder, unless it is to be kept).
        subprocess.Popen(["sh", "-c", "while kill -0 %d 2>/dev/null; do sleep 1; done; %s -D %s -m immediate stop;"
                          " rm -rf %s %s" % (os.getpid(), " ".join(map(shlex.quote, self.as_user + [
                              os.path.join(PG_BIN, "pg_ctl")])), shlex.quote(self.data), shlex.quote(self.folder),
                              shlex.quote(remove_too) if remove_too else "")],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        self.port = free_port()
        options = ("-p %d -c listen_addresses=127.0.0.1 -c unix_socket_directories=%s -c max_connections=200"
                   " -c fsync=off -c synchronous_commit=off -c full_page_writes=off" % (self.port, self.folder))
        self.run([os.path.join(PG_BIN, "pg_ctl"), "-D", self.data, "-l", os.path.join(self.folder, "server.log"),
                  "-w", "-t", "60", "-o", options, "start"], "pg_ctl")
        self.started = True
        self.pgpass = os.path.join(work, "pgpass")
        with open(os.open(self.pgpass, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write("127.0.0.1:%d:*:larkspan_admin:%s\n" % (self.port, admin_password))
            f.write("127.0.0.1:%d:*:%s:%s\n" % (self.port, ROLE, self.password))
        self.psql("CREATE ROLE %s LOGIN PASSWORD '%s'" % (ROLE, self.password), user="larkspan_admin",
                  database="postgres")
        self.psql("CREATE DATABASE %s OWNER %s" % (DATABASE, ROLE), user="larkspan_admin", database="postgres")
        # The URI without its password: libpq finds it in PGPASSFILE.
        self.uri = "postgresql://%s@127.0.0.1:%d/%s" % (ROLE, self.port, DATABASE)

    def run(self, command, what):
        log = os.path.join(self.folder, what + ".log")
        with open(log, "w") as out:
            if subprocess.run(self.as_user + command, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, cwd=self.folder).returncode != 0:
                with open(log) as f:
                    raise SystemExit("%s failed:\n%s" % (what, f.read()[-3000:]))

    def env(self):
        return dict(os.environ, PGPASSFILE=self.pgpass)

    def psql(self, sql, user=ROLE, database=DATABASE):
        """The rows of one statement, as lists of fields."""
        r = subprocess.run(["psql", "--no-psqlrc", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                            "-h", "127.0.0.1", "-p", str(self.port), "-U", user, "-d", database, "-c", sql],
                           env=self.env(), capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            raise SystemExit("psql failed: %s" % r.stderr.strip())
        return [line.split("\t") for line in r.stdout.splitlines() if line]

    def stop(self):
        if self.started:
            subprocess.run(self.as_user + [os.path.join(PG_BIN, "pg_ctl"), "-D", self.data, "-w", "-t", "60",
                                           "-m", "fast", "stop"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, cwd=self.folder)
            self.started = False
        shutil.rmtree(self.folder, ignore_errors=True)


class Fleet:
    """larkspan-simdevice --switches N --log: every line each switch receives, stamped by a
    reader thread as it arrives. A "show int" of an interface is one reading of its slot."""

    SHOW = re.compile(r"^switch (\d+): connection \d+: show int\S* (\S+)\s*$")

    def __init__(self, args, folder):
        self.stats = os.path.join(folder, "fleet-stats.jsonl")
        cmd = [os.path.join(args.build, "simdevice", "larkspan-simdevice"), "--switches", str(args.switches),
               "--interfaces-per-switch", str(args.interfaces), "--listen", "127.0.0.1:%d" % args.base_port,
               "--user", USER, "--password", PASSWORD, "--stats", self.stats, "--log"]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent, start_new_session=True)
        self.telnet = {}
        self.readings = []  # (unix time, switch, interface)
        self.lock = threading.Lock()
        self.listening = threading.Event()
        self.head = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        if not self.listening.wait(120):
            self.stop()
            raise SystemExit("the fleet did not start:\n" + "".join(self.head[-20:]))

    def read(self):
        for raw in self.proc.stdout:
            now = time.time()
            line = raw.decode("utf-8", "replace")
            if not self.listening.is_set():
                self.head.append(line)
                m = re.match(r"^switch (\d+) \S+ telnet (\S+)", line)
                if m:
                    self.telnet[int(m.group(1))] = m.group(2)
                elif line.startswith("fleet listening"):
                    self.listening.set()
                continue
            m = self.SHOW.match(line)
            if m:
                with self.lock:
                    self.readings.append((now, int(m.group(1)), m.group(2)))

    def readings_so_far(self):
        with self.lock:
            return list(self.readings)

    def most_sessions_at_once(self):
        with open(self.stats) as f:
            return max((json.loads(line)["most_sessions_open"] for line in f if line.strip()), default=0)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)


class Tail:
    """The complete lines added to a file since the last look."""

    def __init__(self, path):
        self.path, self.offset, self.rest = path, 0, ""

    def lines(self):
        try:
            with open(self.path, errors="replace") as f:
                f.seek(self.offset)
                text = f.read()
                self.offset = f.tell()
        except FileNotFoundError:
            return []
        text = self.rest + text
        lines = text.split("\n")
        self.rest = lines.pop()
        return lines


class Sampler:
    """One larkspan-srvc on the shared store, with a configuration, a journal, a spool and an
    output of its own. Follows what it prints: each slot's result line, its cycle summaries."""

    RESULT = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) slot (\d+) \S+ \S+: (sample|no sample)")
    SUMMARY = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \S+\[208\] \w+: Sampling cycle: (\d+) slots sampled, "
                         r"(\d+) failed, in ([\d.]+) s")

    def __init__(self, args, folder, name, cluster):
        self.name = name
        self.args = args
        run = os.path.join(folder, name)
        os.makedirs(run)
        self.config = os.path.join(run, "larkspan.toml")
        with open(os.open(self.config, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write('[store]\nmachine = "%s"\nuser = "%s/user.db"\n' % (cluster.uri, run))
            f.write("[scrambler]\nkey = [31421, 6927, 48213]\n")
            f.write("[device]\nread_timeout_ms = %d\n" % args.read_timeout_ms)
            f.write('[journal]\nfile = "%s/journal.txt"\n' % run)
            f.write('[sampler]\ninterval_seconds = %d\nmax_sessions = %d\nspool_file = "%s/spool"\n'
                    % (args.interval, args.max_sessions, run))
        self.env = dict(cluster.env(), LARKSPAN_CONFIG=self.config)
        self.out_path = os.path.join(run, "srvc.out")
        self.out = Tail(self.out_path)
        self.journal = Tail(os.path.join(run, "journal.txt"))
        self.polled = collections.defaultdict(set)  # window -> slots with a result line
        self.summaries = {}  # window -> (sampled, failed, seconds)
        self.started_line = False
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([os.path.join(self.args.build, "service", "larkspan-srvc")], env=self.env,
                                     stdout=open(self.out_path, "w"), stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, preexec_fn=die_with_parent, start_new_session=True)

    def follow(self):
        for line in self.out.lines():
            m = self.RESULT.match(line)
            if m:
                self.polled[window_of(local_stamp_to_unix(m.group(1)), self.args.interval)].add(int(m.group(2)))
            elif "larkspan-srvc: sampling every" in line:
                self.started_line = True
        for line in self.journal.lines():
            m = self.SUMMARY.match(line)
            if m:
                self.summaries[window_of(local_stamp_to_unix(m.group(1)), self.args.interval)] = (
                    int(m.group(2)), int(m.group(3)), float(m.group(4)))

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM):
        if self.running():
            self.proc.send_signal(sig)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def write_inventory(args, folder, fleet):
    """Slot (n - 1) * K + k is interface k of switch n. Returns the slot of each
    (switch, interface name)."""
    inventory = os.path.join(folder, "inventory.csv")
    slot_of = {}
    with open(os.open(inventory, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write("slot,device,interface,user,password\n")
        for n in sorted(fleet.telnet):
            for k in range(1, args.interfaces + 1):
                name = "GigabitEthernet0/%d" % k
                slot_of[(n, name)] = (n - 1) * args.interfaces + k
                f.write("%d,%s,%s,%s,%s\n" % (slot_of[(n, name)], fleet.telnet[n], name, USER, PASSWORD))
    return inventory, slot_of


def samplers_listing(args, ctl_env):
    """pid -> slots held, from larkspanctl samplers (running ones only)."""
    r = subprocess.run([os.path.join(args.build, "app", "larkspanctl"), "samplers"], env=ctl_env,
                       capture_output=True, text=True, stdin=subprocess.DEVNULL)
    held = {}
    if r.returncode != 0:
        return held
    # HOST PROCESS GROUP SLOTS LAST-CYCLE ENDED STATE: read from the right, since a long host
    # name runs into the process number.
    row = re.compile(r"(\d+)\s+(\S+)\s+(\d+)\s+(?:[\d.]+ s|-)\s+(?:\S+ \S+|-)\s+(running|lost.*)$")
    for line in r.stdout.splitlines()[2:]:
        m = row.search(line)
        if m and m.group(4) == "running":
            held[int(m.group(1))] = int(m.group(3))
    return held


def stored_samples(cluster, interval):
    """slot -> window -> samples stored, from the history's day keys
    (...\\Interface<N>\\<yyyy-mm-dd>, values <nnnnn>-Time, nnnnn the second of the day + 1)."""
    rows = cluster.psql(
        "SELECT substr(convert_from(p.name, 'UTF8'), 10), convert_from(k.name, 'UTF8'), "
        "substr(convert_from(v.name, 'UTF8'), 1, 5) "
        "FROM larkspan_values v JOIN larkspan_keys k ON k.id = v.key JOIN larkspan_keys p ON p.id = k.parent "
        "WHERE convert_from(v.lname, 'UTF8') ~ '^[0-9]{5}-time$' "
        "AND convert_from(k.name, 'UTF8') ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' "
        "AND convert_from(p.lname, 'UTF8') ~ '^interface[0-9]+$'")
    per = collections.defaultdict(collections.Counter)
    for slot, day, number in rows:
        # The sample's local time, as the sampler named it: the day's midnight plus the seconds.
        y, m, d = map(int, day.split("-"))
        unix = time.mktime((y, m, d, 0, 0, int(number) - 1, 0, 0, -1))
        per[int(slot)][window_of(unix, interval)] += 1
    return per


def wait_until(unix_time, during=None):
    while True:
        now = time.time()
        if now >= unix_time:
            return
        if during:
            during()
        time.sleep(min(0.2, unix_time - now))


def run(args, folder):
    for program in ("service/larkspan-srvc", "app/larkspanctl", "simdevice/larkspan-simdevice"):
        if not os.access(os.path.join(args.build, program), os.X_OK):
            raise SystemExit("no %s in %s (--build)" % (program, args.build))
    slots_total = args.switches * args.interfaces
    print("share_bench: %d samplers, %d switches x %d interfaces = %d slots, %d cycles of %d s; one sampler "
          "killed in cycle %d%s, started again in cycle %d" % (
              args.samplers, args.switches, args.interfaces, slots_total, args.cycles, args.interval, args.kill_at,
              " (mid-cycle)" if args.kill_mid_cycle else " (after its polls)", args.restart_at), flush=True)
    cleanup = []
    try:
        cluster = Cluster(folder, None if args.keep else folder)
        cleanup.append(cluster.stop)
        fleet = Fleet(args, folder)
        cleanup.append(fleet.stop)
        inventory, slot_of = write_inventory(args, folder, fleet)
        samplers = [Sampler(args, folder, "s%d" % (i + 1), cluster) for i in range(args.samplers)]
        ctl_env = samplers[0].env
        began = time.time()
        imported = subprocess.run([os.path.join(args.build, "app", "larkspanctl"), "slots", "import", inventory],
                                  env=ctl_env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if imported.returncode != 0:
            raise SystemExit("larkspanctl slots import failed: " + imported.stderr + imported.stdout)
        print("slots imported in %.1f s" % (time.time() - began), flush=True)

        everyone = list(samplers)
        cleanup.append(lambda: [s.stop() for s in everyone])

        def follow():
            for s in everyone:
                s.follow()

        for s in samplers:
            s.start()
        deadline = time.time() + 120
        while not all(s.started_line for s in samplers):
            follow()
            for s in samplers:
                if not s.running():
                    with open(s.out_path) as f:
                        raise SystemExit("sampler %s ended:\n%s" % (s.name, f.read()[-2000:]))
            if time.time() > deadline:
                raise SystemExit("the samplers did not start within 120 s")
            time.sleep(0.1)
        # Cycle 1: the first window of the grid that every sampler waits for.
        first = window_of(time.time(), args.interval) + 1
        if (first * args.interval) - time.time() < 1:
            first += 1
        windows = [first + c for c in range(args.cycles)]
        cycle_of = {w: c + 1 for c, w in enumerate(windows)}
        print("cycle 1 begins at %s" % time.strftime("%H:%M:%S", time.localtime(first * args.interval)), flush=True)

        held_after = {}  # window -> {sampler name: slots held}
        victim = samplers[0]
        victim_slots = set()
        back = None
        for w in windows:
            c = cycle_of[w]
            if c == args.kill_at:
                # Between its cycles: its cycle done (its summary written) and its samples
                # stored (the writer commits what a cycle took right after it, in well under
                # 2 s); or, mid-cycle, once it has polled half its slots.
                give_up = (w + 0.8) * args.interval
                while time.time() < give_up:
                    follow()
                    if args.kill_mid_cycle:
                        share = len(victim.polled.get(w - 1, ())) or slots_total / args.samplers
                        if len(victim.polled.get(w, ())) >= share / 2:
                            break
                    elif w in victim.summaries:
                        wait_until(min(give_up, time.time() + 2), follow)
                        break
                    time.sleep(0.05)
                victim.stop(signal.SIGKILL)
                follow()
                # The slots it held: those it polled in this cycle, or, killed in the middle
                # of it, in the cycle before.
                victim_slots = set(victim.polled.get(w - 1 if args.kill_mid_cycle else w, ()))
                print("cycle %d: sampler %s (process %d) killed, %d slots polled in this cycle" % (
                    c, victim.name, victim.proc.pid, len(victim.polled.get(w, ()))), flush=True)
            if c == args.restart_at:
                wait_until((w + args.restart_offset) * args.interval, follow)
                back = Sampler(args, folder, victim.name + "b", cluster)
                everyone.append(back)
                back.start()
                print("cycle %d: sampler %s started again as %s (process %d)" % (
                    c, victim.name, back.name, back.proc.pid), flush=True)
            # Late in the window, every cycle ended: what each sampler holds now.
            wait_until((w + 0.85) * args.interval, follow)
            listing = samplers_listing(args, ctl_env)
            held_after[w] = {s.name: listing[s.proc.pid] for s in everyone if s.proc and s.proc.pid in listing}
            for s in everyone:
                if s.proc and s.proc.poll() is not None and s is not victim:
                    raise SystemExit("sampler %s ended (status %s); see %s" % (s.name, s.proc.returncode, s.out_path))
            print("cycle %d done" % c, flush=True)
        # Every cycle has ended: stopped between cycles, the samplers store what they took.
        for s in everyone:
            s.stop()
        follow()
        time.sleep(1.5)  # the fleet's last readings, and its activity file
        readings = fleet.readings_so_far()
        most_at_once = fleet.most_sessions_at_once()
        stored = stored_samples(cluster, args.interval)
    finally:
        for step in reversed(cleanup):
            try:
                step()
            except Exception as e:  # one failed step must not keep the others from cleaning up
                print("cleanup: %s" % e, file=sys.stderr)

    # What the fleet was asked: slot -> window -> readings.
    read = collections.defaultdict(collections.Counter)
    unknown = 0
    for t, n, name in readings:
        slot = slot_of.get((n, name))
        if slot is None:
            unknown += 1
            continue
        read[slot][window_of(t, args.interval)] += 1
    report(args, slots_total, windows, cycle_of, everyone, victim, back, victim_slots, held_after, read, stored,
           most_at_once, unknown)


def report(args, slots_total, windows, cycle_of, everyone, victim, back, victim_slots, held_after, read, stored,
           most_at_once, unknown):
    names = [s.name for s in everyone]
    print()
    head = "%-5s %9s %9s %8s %12s %11s  " % ("cycle", "expected", "stored", "missing", "sampled twice", "fleet reads")
    head += " ".join("%-13s" % n for n in names)
    print("slots polled by each sampler in the cycle (slots held after it, larkspanctl samplers)")
    print(head)
    twice_total = 0
    missing_total = 0
    totals = {"expected": 0, "stored": 0}
    for w in windows:
        c = cycle_of[w]
        have = sum(1 for slot in range(1, slots_total + 1) if stored.get(slot, {}).get(w, 0) > 0)
        twice = sum(1 for slot in read if read[slot].get(w, 0) > 1)
        reads = sum(read[slot].get(w, 0) for slot in read)
        twice_total += twice
        missing_total += slots_total - have
        totals["expected"] += slots_total
        totals["stored"] += have
        cells = []
        for s in everyone:
            polled = len(s.polled.get(w, ()))
            held = held_after.get(w, {}).get(s.name)
            cells.append("%-13s" % ("%d (%s)" % (polled, "-" if held is None else held)
                                    if polled or held is not None else "-"))
        print("%-5d %9d %9d %8d %12d %11d  %s" % (c, slots_total, have, slots_total - have, twice, reads,
                                                  " ".join(cells)))
    print("%-5s %9d %9d %8d %12d" % ("all", totals["expected"], totals["stored"], missing_total, twice_total))

    # Doubles seen from the samplers' side: one slot in the results of two samplers in one window.
    cross = 0
    for w in windows:
        seen = collections.Counter()
        for s in everyone:
            seen.update(s.polled.get(w, ()))
        cross += sum(1 for n in seen.values() if n > 1)
    missing_of = {slot: sum(1 for w in windows if stored.get(slot, {}).get(w, 0) == 0)
                  for slot in range(1, slots_total + 1)}
    victim_missing = collections.Counter(missing_of[s] for s in victim_slots)
    others_missing = sum(1 for slot, n in missing_of.items() if n and slot not in victim_slots)
    stored_twice = sum(1 for slot in stored for w in windows if stored[slot].get(w, 0) > 1)
    unread = sum(1 for slot in range(1, slots_total + 1) for w in windows if read.get(slot, {}).get(w, 0) == 0)
    print()
    print("slots of the killed sampler: %d; samples missing per slot: %s" % (
        len(victim_slots), ", ".join("%d: %d slots" % (k, v) for k, v in sorted(victim_missing.items())) or "-"))
    print("slots of the others with a sample missing: %d" % others_missing)
    print("slot-cycles the fleet was not asked for: %d; in two samplers' results: %d; with two samples stored: %d;"
          " most sessions on one switch at once: %d%s" % (unread, cross, stored_twice, most_at_once,
                                          "; %d readings of unknown interfaces" % unknown if unknown else ""))
    # A sampler whose start-up ran past the first grid point begins a cycle later than the others.
    firsts = []
    for s in everyone:
        ran = sorted(cycle_of[w] for w in s.summaries if w in cycle_of)
        if ran:
            firsts.append("%s %d" % (s.name, ran[0]))
    print("each sampler's first cycle: %s" % ", ".join(firsts))
    cycle_lengths = [v[2] for s in everyone for w, v in s.summaries.items() if w in cycle_of]
    if cycle_lengths:
        print("sampler cycles: %.1f s to %.1f s (interval %d s)" % (min(cycle_lengths), max(cycle_lengths),
                                                                   args.interval))

    # Balance from the second cycle after the restart on, among the samplers running then.
    running_after = [s for s in everyone if s is not victim]
    balance_windows = [w for w in windows if cycle_of[w] >= args.restart_at + 2]
    worst = 0.0
    for w in balance_windows:
        counts = [len(s.polled.get(w, ())) for s in running_after]
        even = sum(counts) / len(counts) if counts else 0
        if even:
            worst = max(worst, max(abs(n - even) / even for n in counts))
    print()
    goals = [
        ("no slot sampled twice in a cycle", twice_total == 0 and cross == 0 and stored_twice == 0,
         "%d slot-cycles read twice by the fleet, %d in two samplers' results, %d stored twice" % (
             twice_total, cross, stored_twice)),
        ("at most one sample missing per slot of the killed sampler, none for the others",
         all(n <= 1 for s, n in missing_of.items() if s in victim_slots) and others_missing == 0,
         "most missing for one of its slots: %d; others with a gap: %d" % (
             max((missing_of[s] for s in victim_slots), default=0), others_missing)),
        ("balance within 10 %% from cycle %d on" % (args.restart_at + 2),
         bool(balance_windows) and worst <= 0.10,
         "farthest from an even share: %.1f %%" % (100 * worst) if balance_windows else "no cycle that late"),
    ]
    for text, met, detail in goals:
        print("%-8s %s (%s)" % ("met:" if met else "NOT met:", text, detail))
    return goals


def main():
    args = parse_args()
    folder = tempfile.mkdtemp(prefix="larkspan-share-")
    # SIGTERM ends the run as Ctrl-C does: every process stopped, the cluster too.
    def interrupt(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupt)
    signal.signal(signal.SIGINT, interrupt)  # even when started with SIGINT ignored (a background job)
    try:
        run(args, folder)
    except KeyboardInterrupt:
        print("share_bench: interrupted", file=sys.stderr)
        return 130
    finally:
        if args.keep:
            print("the run's folder: %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
