#!/usr/bin/python3
"""The sampler against a simulated fleet: one larkspan-srvc polling every interface of
N switches (K interfaces each) served by one larkspan-simdevice --switches N, with a share
of the switches stalling, over telnet and over SSH; and, beside it, a pool of Netmiko
threads doing the same reads, as operators script it.

    bench/fleet_bench.py [--build DIR] [--switches 1000] [--interfaces 10] [--cycles 5]
                         [--interval 60] [--stall 5%] [--transports telnet,ssh]
                         [--max-sessions 64] [--netmiko-threads 20] [--no-netmiko]
                         [--netmiko-transports telnet]

Reports, per transport: the cycle's length (median, maximum), slots sampled per cycle,
the sampler's peak resident memory and CPU seconds per cycle, the most sessions any switch
saw at once and the logins per switch per cycle; then the same fleet at
sampler.max_sessions = the Netmiko pool's size, and Netmiko's time for one cycle.
A long run (about (cycles + 2) intervals per transport): a script, not a test.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER, PASSWORD = "monitor", "bench-Pw-1"


def parse_args():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("--build", default=os.path.join(ROOT, "build"))
    a.add_argument("--switches", type=int, default=1000)
    a.add_argument("--interfaces", type=int, default=10)
    a.add_argument("--cycles", type=int, default=5)
    a.add_argument("--interval", type=int, default=60)
    a.add_argument("--stall", default="5%")
    a.add_argument("--transports", default="telnet,ssh")
    a.add_argument("--max-sessions", type=int, default=64)
    a.add_argument("--read-timeout-ms", type=int, default=20000)
    a.add_argument("--netmiko-threads", type=int, default=20)
    a.add_argument("--no-netmiko", action="store_true")
    a.add_argument("--netmiko-transports", default="telnet", help="the transports Netmiko runs over too")
    a.add_argument("--base-port", type=int, default=21000)
    return a.parse_args()


class Fleet:
    """larkspan-simdevice --switches N, its addresses and its activity file."""

    def __init__(self, args, folder, ssh):
        self.stats = os.path.join(folder, "fleet-stats.jsonl")
        cmd = [os.path.join(args.build, "simdevice", "larkspan-simdevice"), "--switches", str(args.switches),
               "--interfaces-per-switch", str(args.interfaces), "--listen", "127.0.0.1:%d" % args.base_port,
               "--user", USER, "--password", PASSWORD, "--stats", self.stats]
        if args.stall not in ("", "0", "0%"):
            cmd += ["--stall", args.stall]
        if ssh:
            key = os.path.join(folder, "host_key")
            if not os.path.exists(key):
                subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
            cmd += ["--ssh-listen", "127.0.0.1:%d" % (args.base_port + args.switches + 10), "--host-key", key]
        self.out = open(os.path.join(folder, "fleet.out"), "w+")
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=subprocess.STDOUT)
        self.telnet, self.ssh = {}, {}
        deadline = time.time() + 120
        while time.time() < deadline:
            self.out.seek(0)
            text = self.out.read()
            if "fleet listening" in text:
                for m in re.finditer(r"^switch (\d+) \S+ telnet (\S+)(?: ssh (\S+))?", text, re.M):
                    self.telnet[int(m.group(1))] = m.group(2)
                    if m.group(3):
                        self.ssh[int(m.group(1))] = m.group(3)
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.2)
        raise SystemExit("the fleet did not start:\n" + text[-2000:])

    def activity(self):
        """One record a switch, as the fleet last wrote them."""
        with open(self.stats) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def proc_figures(pid):
    """(peak resident memory in MB, CPU seconds) of a running process."""
    with open("/proc/%d/status" % pid) as f:
        hwm = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return hwm / 1024, cpu


def run_sampler(args, folder, fleet, transport, max_sessions, cycles):
    """Imports the fleet's interfaces as slots and runs one sampler for `cycles` cycles on the
    interval's grid. Returns the figures."""
    run = os.path.join(folder, "%s-%d" % (transport, max_sessions))
    os.makedirs(run)
    config = os.path.join(run, "larkspan.toml")
    with open(config, "w") as f:
        f.write('[store]\nmachine = "%s/machine.db"\nuser = "%s/user.db"\n' % (run, run))
        f.write("[scrambler]\nkey = [31421, 6927, 48213]\n")
        f.write("[device]\nread_timeout_ms = %d\n" % args.read_timeout_ms)
        f.write('[ssh]\nknown_hosts = "%s/known_hosts"\nhost_key_policy = "accept-new"\n' % run)
        f.write('[journal]\nfile = "%s/journal.txt"\n' % run)
        f.write("[sampler]\ninterval_seconds = %d\nmax_sessions = %d\n" % (args.interval, max_sessions))
    os.chmod(config, 0o600)
    inventory = os.path.join(run, "inventory.csv")
    addresses = fleet.ssh if transport == "ssh" else fleet.telnet
    with open(inventory, "w") as f:
        f.write("device,interface,user,password\n")
        for n in sorted(addresses):
            device = ("ssh://" if transport == "ssh" else "") + addresses[n]
            for k in range(1, args.interfaces + 1):
                f.write("%s,GigabitEthernet0/%d,%s,%s\n" % (device, k, USER, PASSWORD))
    os.chmod(inventory, 0o600)
    env = dict(os.environ, LARKSPAN_CONFIG=config)
    ctl = os.path.join(args.build, "app", "larkspanctl")
    subprocess.run([ctl, "slots", "import", inventory], env=env, check=True, stdout=subprocess.DEVNULL)
    before = {r["switch"]: r for r in fleet.activity()}
    srvc = subprocess.Popen([os.path.join(args.build, "service", "larkspan-srvc"), "--quiet"], env=env,
                            stdout=open(os.path.join(run, "srvc.out"), "w"), stderr=subprocess.STDOUT)
    journal = os.path.join(run, "journal.txt")
    summaries, cpu_marks = [], []
    pattern = re.compile(r"Sampling cycle: (\d+) slots sampled, (\d+) failed, in ([\d.]+) s")
    deadline = time.time() + (cycles + 3) * args.interval + 600
    # The first cycle starts at once, off the grid: the figures are those of the grid's cycles.
    while len(summaries) < cycles + 1 and time.time() < deadline and srvc.poll() is None:
        time.sleep(0.5)
        if os.path.exists(journal):
            with open(journal) as f:
                found = [tuple(map(float, m.groups())) for m in pattern.finditer(f.read())]
            while len(summaries) < len(found):
                summaries.append(found[len(summaries)])
                cpu_marks.append(proc_figures(srvc.pid)[1])
    peak_mb, cpu = proc_figures(srvc.pid)
    time.sleep(2.5)  # the fleet writes its activity file every second
    after = {r["switch"]: r for r in fleet.activity()}
    srvc.send_signal(signal.SIGTERM)
    srvc.wait(60)
    if len(summaries) < cycles + 1:
        raise SystemExit("the sampler gave %d cycles; see %s" % (len(summaries), run))
    grid = summaries[1:]
    lengths = [s[2] for s in grid]
    cpu_per_cycle = (cpu_marks[-1] - cpu_marks[0]) / len(grid)
    logins = [after[n]["logins"] - before.get(n, {}).get("logins", 0) for n in after]
    healthy = [n for n in after if not after[n].get("fault")]
    return {
        "transport": transport, "max_sessions": max_sessions, "slots": len(addresses) * args.interfaces,
        "cycles": len(grid), "cycle_median_s": statistics.median(lengths), "cycle_max_s": max(lengths),
        "sampled_per_cycle": [int(s[0]) for s in grid], "failed_per_cycle": [int(s[1]) for s in grid],
        "peak_rss_mb": round(peak_mb, 1), "cpu_s_per_cycle": round(cpu_per_cycle, 3),
        "most_sessions_at_once": max(r["most_sessions_open"] for r in after.values()),
        "logins_per_healthy_switch_per_cycle": round(
            sum(after[n]["logins"] - before.get(n, {}).get("logins", 0) for n in healthy) /
            max(1, len(healthy)) / (len(summaries)), 3),
        "logins_max_switch": max(logins) if logins else 0,
    }


def netmiko_cycle(args, fleet, transport):
    """One cycle of the same reads by Netmiko, in a pool of threads. Seconds, reads that
    worked, reads that failed."""
    from netmiko import ConnectHandler  # python3-netmiko, Debian's

    addresses = fleet.ssh if transport == "ssh" else fleet.telnet

    def poll(n):
        host, port = addresses[n].rsplit(":", 1)
        ok = 0
        try:
            with ConnectHandler(device_type="cisco_ios" if transport == "ssh" else "cisco_ios_telnet", host=host,
                                port=int(port), username=USER, password=PASSWORD, timeout=args.read_timeout_ms / 1000,
                                auth_timeout=args.read_timeout_ms / 1000, fast_cli=False,
                                ssh_strict=False, system_host_keys=False, alt_host_keys=False) as c:
                for k in range(1, args.interfaces + 1):
                    if "bytes" in c.send_command("show interfaces GigabitEthernet0/%d" % k):
                        ok += 1
        except Exception:  # a stalled or refusing switch: its reads fail, as ours do
            pass
        return ok

    started = time.time()
    with concurrent.futures.ThreadPoolExecutor(args.netmiko_threads) as pool:
        read = sum(pool.map(poll, sorted(addresses)))
    return time.time() - started, read, len(addresses) * args.interfaces - read


def main():
    args = parse_args()
    folder = tempfile.mkdtemp(prefix="larkspan-fleet-")
    results = []
    try:
        for transport in args.transports.split(","):
            fleet = Fleet(args, folder, transport == "ssh")
            try:
                results.append(run_sampler(args, folder, fleet, transport, args.max_sessions, args.cycles))
                print(json.dumps(results[-1]), flush=True)
                if not args.no_netmiko and transport in args.netmiko_transports.split(","):
                    same = run_sampler(args, folder, fleet, transport, args.netmiko_threads, 2)
                    seconds, read, failed = netmiko_cycle(args, fleet, transport)
                    same["netmiko_threads"] = args.netmiko_threads
                    same["netmiko_cycle_s"] = round(seconds, 1)
                    same["netmiko_reads"], same["netmiko_failed"] = read, failed
                    same["ours_times_faster"] = round(seconds / same["cycle_median_s"], 1)
                    results.append(same)
                    print(json.dumps(results[-1]), flush=True)
            finally:
                fleet.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
