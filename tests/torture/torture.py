#!/usr/bin/env python3
"""Seeded random runs of tessaly-cli against a model of what the user may now have.

Each run is a sequence of commands (put, get, rm, sort, check, check --fix, hash, hash --check,
some of them two or three at once) on a fresh volume, some with a fault: an injected EIO or
ENOSPC, a kill at a chosen system call, a stop signal, the device unplugged, the source changed
during its copy. The model holds, for every image name, the images the user may have: the last
source whose put said "stored", or, after a put that failed or was killed, the earlier image or
the new one, whole. After every step the runner checks what the commands said and what the
volume holds against it. A violation is shrunk to a short sequence that still shows it, and
printed with the command that replays it.

Only Python's standard library; strace for the injected faults, fusefat and mkfs.vfat for the
FAT32 volume, the tests' tessaly-unplug-fs for the unplug volume.
"""

import argparse
import base64
import errno
import hashlib
import json
import os
import pty
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PART_SIZE = 4293918720
KIB = 1024
MIB = 1024 * 1024
GIB = 1024 * MIB
# A command must end this soon after a stop request or an unplug.
PROMPTLY = 5.0
# A command still running this long is hung, and killed.
HUNG = 120.0
EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_PROBLEMS, EXIT_INTERRUPTED = 0, 1, 2, 3, 130
ABSENT = "absent"


def shown(name):
    """A name as the CLI's messages show it: control characters escaped."""
    out = []
    for c in name:
        if c in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[c])
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append(f"\\x{ord(c):02x}")
        else:
            out.append(c)
    return "".join(out)


def lower_az(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


class Violation(Exception):
    """An invariant that did not hold: `kind` groups it for shrinking, `detail` says what."""

    def __init__(self, kind, detail):
        super().__init__(f"[{kind}] {detail}")
        self.kind = kind
        self.detail = detail


# --- sources ------------------------------------------------------------------------------------


def source_bytes(fill, size):
    """The bytes of a small source: a pattern from its fill seed."""
    return random.Random(fill).randbytes(size)


def write_source(path, spec):
    """Writes a source as `spec` describes it, and gives its SHA-256."""
    size, fill = spec["size"], spec["fill"]
    with open(path, "wb") as f:
        if spec.get("sparse"):
            # Gigabytes: marks at the start, about each GiB (where a transfer's ranges end) and
            # the part boundary, and at the end, holes between them.
            f.write(source_bytes(fill, 64 * KIB))
            marks = sorted({PART_SIZE} | set(range(GIB, size, GIB)))
            for i, at in enumerate(m for m in marks if 8 * KIB < m < size - 8 * KIB):
                f.seek(at - 4 * KIB)
                f.write(source_bytes(fill + 3 + i, 8 * KIB))
            f.truncate(size)
            f.seek(size - 16 * KIB)
            f.write(source_bytes(fill + 2, 16 * KIB))
        else:
            f.write(source_bytes(fill, size))
    return file_digest(path)


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(4 * MIB)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def files_digest(paths):
    h = hashlib.sha256()
    for p in paths:
        with open(p, "rb", buffering=0) as f:
            while True:
                block = f.read(4 * MIB)
                if not block:
                    break
                h.update(block)
    return h.hexdigest()


# --- volumes ------------------------------------------------------------------------------------


def is_mount_point(path):
    try:
        return os.path.ismount(path)
    except OSError:
        return False


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def unmount(path):
    for _ in range(200):
        if not is_mount_point(path):
            return
        r = subprocess.run(["umount", path], capture_output=True)
        if r.returncode == 0:
            return
        time.sleep(0.05)
    subprocess.run(["umount", "-l", path], capture_output=True)


class Volume:
    """A volume with the store on it. `root` is the device's mount point."""

    kind = "?"
    case_blind = False
    keeps_order = False

    def __init__(self, work):
        self.work = work
        self.root = os.path.join(work, "device")

    def start(self):
        os.makedirs(self.root, exist_ok=True)

    def stop(self):
        pass

    def can_unplug(self):
        return False


class Ext4Volume(Volume):
    kind = "ext4"


class Fat32Volume(Volume):
    kind = "fat32"
    case_blind = True
    keeps_order = True

    def start(self):
        super().start()
        self.image = os.path.join(self.work, "fat32.img")
        with open(self.image, "wb") as f:
            f.truncate(512 * MIB)
        r = subprocess.run(["mkfs.vfat", "-F", "32", self.image], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("mkfs.vfat failed: " + r.stdout + r.stderr)
        self.log = open(os.path.join(self.work, "fusefat.log"), "wb")
        self.daemon = subprocess.Popen(
            ["fusefat", "-f", "-o", "rw+", self.image, self.root],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        if not wait_until(lambda: is_mount_point(self.root), 10):
            raise RuntimeError("fusefat did not mount the volume")

    def stop(self):
        unmount(self.root)
        try:
            self.daemon.wait(20)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
        self.log.close()


class UnplugVolume(Volume):
    """The tests' FUSE file system that drops what was not flushed when it is unplugged."""

    kind = "unplug"
    keeps_order = True

    def __init__(self, work, program):
        super().__init__(work)
        self.program = program
        self.backing = os.path.join(work, "backing")
        self.state = os.path.join(work, "state")
        self.daemon = None

    def start(self):
        super().start()
        os.makedirs(self.backing, exist_ok=True)
        os.makedirs(self.state, exist_ok=True)
        self.mount({})

    def can_unplug(self):
        return True

    def mount(self, plan):
        args = [self.program, "--keep", plan.get("keep", "none")]
        if plan.get("folder"):
            args += ["--keep-folder", plan["folder"]]
        if plan.get("vanish"):
            args.append("--vanish")
        if plan.get("at"):
            args += ["--unplug-at", str(plan["at"])]
        args += [self.backing, self.state, self.root]
        for name in ("unplugged", "control", "trace"):
            try:
                os.unlink(os.path.join(self.state, name))
            except FileNotFoundError:
                pass
        self.log = open(os.path.join(self.state, "log"), "wb")
        self.daemon = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                       stderr=self.log)
        ok = wait_until(lambda: is_mount_point(self.root) and
                        os.path.exists(os.path.join(self.state, "control")), 10)
        if not ok:
            raise RuntimeError("the unplug device did not mount")

    def unmount(self):
        if self.daemon is None:
            return
        # A device whose mount went with it (--vanish) ends with its last user; one still
        # mounted writes everything back and ends when it is unmounted.
        vanished = not is_mount_point(self.root)
        unmount(self.root)
        try:
            self.daemon.wait(3 if vanished else 30)
        except subprocess.TimeoutExpired:
            self.daemon.terminate()
            self.daemon.wait()
        self.daemon = None
        self.log.close()

    def unplug_now(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(os.path.join(self.state, "control"))
            s.sendall(b"unplug\n")
            s.recv(16)
        except OSError:
            pass
        finally:
            s.close()

    def unplugged_at(self):
        """When it was unplugged (CLOCK_MONOTONIC seconds), or None."""
        try:
            with open(os.path.join(self.state, "unplugged")) as f:
                return int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            return None

    def stop(self):
        self.unmount()


# --- running the CLI ----------------------------------------------------------------------------


class Run:
    def __init__(self, args, code, out, err, seconds, after_stop=None, signalled=None):
        self.args, self.code, self.out, self.err = args, code, out, err
        self.seconds = seconds
        self.after_stop = after_stop  # seconds from the stop request (or unplug) to the end
        self.signalled = signalled  # the signal that ended it, when one did

    def said(self):
        return f"exit {self.code}: " + (self.out + self.err).strip().replace("\n", " | ")


class Cli:
    def __init__(self, path, env=None):
        self.path = path
        self.env = env

    def startup_calls(self):
        """How many calls of each kind the program makes before it does anything (loading its
        libraries, reading its arguments): an injected fault counts from there."""
        if getattr(self, "startup", None) is None:
            self.startup = {}
            with tempfile.NamedTemporaryFile("r") as trace:
                subprocess.run(["strace", "-f", "-qq", "-o", trace.name, self.path, "--version"],
                               capture_output=True)
                for line in trace:
                    call = line.split("(", 1)[0].split()[-1] if "(" in line else ""
                    self.startup[call] = self.startup.get(call, 0) + 1
        return self.startup

    def start(self, args, fault=None, stdin_tty_answer=None):
        """Starts the command with the fault's injection; gives the process and its pty."""
        cmd = [self.path] + args
        if fault and fault["kind"] == "inject":
            action = (f"signal=KILL" if fault["error"] == "KILL" else f"error={fault['error']}")
            when = fault["when"] + self.startup_calls().get(fault["call"], 0)
            cmd = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + fault["call"],
                   "-e", f"inject={fault['call']}:{action}:when={when}", "--"] + cmd
        stdin = subprocess.DEVNULL
        master = None
        if stdin_tty_answer is not None:
            master, slave = pty.openpty()
            stdin = slave
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.env, start_new_session=True)
        if master is not None:
            os.close(slave)
            os.write(master, stdin_tty_answer.encode())
        proc._torture_master = master
        proc._torture_started = time.monotonic()
        return proc

    @staticmethod
    def finish(proc, args, stop_at=None):
        try:
            out, err = proc.communicate(timeout=HUNG)
            hung = False
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            hung = True
        ended = time.monotonic()
        if proc._torture_master is not None:
            os.close(proc._torture_master)
        code = proc.returncode
        signalled = -code if code < 0 else None
        # strace passes a tracee's death by a signal on as its own.
        if code is not None and code >= 128 + 1 and code - 128 in (signal.SIGKILL,):
            signalled = code - 128
        run = Run(args, code, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"),
                  ended - proc._torture_started,
                  None if stop_at is None else ended - stop_at, signalled)
        run.hung = hung
        return run

    def run(self, args, fault=None, answer=None):
        proc = self.start(args, fault, answer)
        return self.finish(proc, args)


# --- the sequence -------------------------------------------------------------------------------

INJECT_CALLS = ["write", "fdatasync", "fsync", "rename", "openat", "unlink", "read", "close",
                "mkdir", "newfstatat", "getdents64", "renameat2", "fstat", "lseek"]


def name_pool(rng, case_blind_volume):
    """The image names of one run: case variants, non-ASCII, names near 255 bytes."""
    base = rng.choice(["m", "disc", "Movie", "a b", "ünïcødé", "日本語", "x-y_z", "data.v2"])
    names = [base + ".iso", base.upper() + ".iso", base + ".ISO", lower_az(base) + ".iso"]
    # Near 255 bytes: ASCII, and with two-byte characters (FAT keeps 255 UTF-16 units).
    names.append("L" * (255 - 4 - rng.randint(0, 3)) + ".iso")
    names.append("é" * ((251 - rng.randint(0, 3)) // 2) + ".iso")
    names.append(rng.choice(["other.iso", "Other.iso", "ö.iso", "b.iso"]))
    names.append("z.iso")
    if not case_blind_volume:
        # What sha256sum escapes; FAT32 refuses a backslash.
        names.append(rng.choice(["back\\slash.iso", "new\nline.iso", "c\\r\r.iso"]))
    return list(dict.fromkeys(names))


class Generator:
    def __init__(self, rng, volume_kind, big, concurrency, faults):
        self.rng = rng
        self.faults = faults
        self.kind = volume_kind
        self.names = name_pool(rng, volume_kind == "fat32")
        self.big = big and volume_kind == "ext4"
        self.concurrency = concurrency
        self.fill = rng.randrange(1 << 30)

    def source(self, name=None, large=False):
        rng = self.rng
        self.fill += 3
        if large:
            size = rng.randint(24 * MIB, 48 * MIB)
        else:
            size = rng.choice([0, 1, rng.randint(2, 4 * KIB), rng.randint(4 * KIB, 300 * KIB),
                               128 * KIB, 128 * KIB + 1, rng.randint(300 * KIB, 3 * MIB)])
        spec = {"name": name or rng.choice(self.names), "size": size, "fill": self.fill}
        if self.big and rng.random() < 0.03:
            spec.update(size=PART_SIZE + rng.randint(1, 64 * KIB), sparse=True)
        return spec

    def fault(self, op, volume):
        rng = self.rng
        kinds = [("inject", 25), ("signal", 10), ("unplug", 10 if volume.can_unplug() else 0)]
        kinds = [(k, w) for k, w in kinds if k in self.faults and w]
        if rng.random() < 0.55 or not kinds:
            return None
        kind = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        if kind == "inject":
            calls = INJECT_CALLS if op != "put" else INJECT_CALLS + ["write"] * 3 + ["rename"] * 2
            return {"kind": "inject", "call": rng.choice(calls),
                    "error": rng.choice(["EIO", "ENOSPC", "KILL", "EIO"]),
                    "when": rng.choice([1, 2, 3, rng.randint(1, 12), rng.randint(1, 60)])}
        if kind == "signal":
            return {"kind": "signal", "signal": rng.choice(["TERM", "INT"]),
                    "delay": rng.choice([0.0, 0.01, 0.03, 0.1, rng.uniform(0, 0.6)])}
        return {"kind": "unplug", "at": rng.randint(1, 40),
                "keep": rng.choice(["none", "all", "data", "entries"]),
                "folder": rng.choice([None, None, "/_iso"]), "vanish": rng.random() < 0.2}

    def step(self, volume, in_group=False):
        rng = self.rng
        op = rng.choices(["put", "get", "rm", "sort", "check", "fix", "hash", "hashcheck",
                          "change", "group", "list", "resume"],
                         [30, 14, 8, 6 if volume.keeps_order else 1, 5, 6, 6, 5, 4,
                          0 if in_group or self.concurrency < 2 else 6, 0 if in_group else 3,
                          3 if self.big and not in_group else 0])[0]
        if op == "change" and "change" not in self.faults:
            op = "put"
        step = {"op": op}
        if op == "put":
            n = rng.choice([1, 1, 1, 2, 3])
            step["sources"] = [self.source(large=rng.random() < 0.05) for _ in range(n)]
            step["verify"] = rng.random() < 0.4
            step["sha256"] = rng.random() < 0.4
            step["restart"] = rng.random() < 0.1
        elif op == "resume":
            # A transfer of gigabytes cut short by a kill or a device error at a write or a
            # flush, then the same file put again (or --restart, or check --fix --discard). The
            # copy to a folder of this machine's disk writes 2 MiB at a time.
            spec = self.source()
            spec.update(size=rng.choice([PART_SIZE + rng.randint(1, 64 * KIB),
                                         rng.randint(GIB + 1, 2 * GIB)]), sparse=True)
            step["sources"] = [spec]
            call = rng.choice(["write", "write", "fdatasync"])
            step["cut"] = {"kind": "inject", "call": call,
                           "error": rng.choice(["KILL", "KILL", "EIO", "ENOSPC"]),
                           "when": rng.randint(1, spec["size"] // (2 * MIB)) if call == "write"
                           else rng.randint(1, 6)}
            step["then"] = rng.choice(["put", "put", "put", "restart", "discard"])
            step["verify"] = rng.random() < 0.3
            step["sha256"] = rng.random() < 0.3
        elif op == "change":
            # A put whose source is rewritten or truncated while it is copied.
            step["sources"] = [self.source(large=True)]
            step["verify"] = rng.random() < 0.3
            step["sha256"] = rng.random() < 0.3
            step["how"] = rng.choice(["rewrite", "truncate", "append"])
            step["delay"] = rng.choice([0.0, 0.02, 0.05, 0.1, 0.2, rng.uniform(0, 0.5)])
        elif op == "get":
            step["names"] = rng.sample(self.names, rng.choice([1, 1, 2, 3]))
            step["verify"] = rng.random() < 0.4
            step["target"] = "volume" if self.kind == "fat32" and rng.random() < 0.5 else "ext4"
        elif op == "rm":
            step["names"] = rng.sample(self.names, rng.choice([1, 1, 2]))
            step["answer"] = rng.choice(["--yes", "--yes", "y", "n", "none"])
        elif op == "sort":
            step["order"] = rng.choice(["listing", "asc", "desc"])
        elif op == "list":
            step["json"] = rng.random() < 0.5
        elif op == "fix":
            step["discard"] = rng.random() < 0.3
        elif op == "hash":
            step["names"] = rng.sample(self.names, rng.choice([0, 1, 2]))
        elif op == "hashcheck":
            step["lines"] = [[rng.choice(self.names), rng.choice(["right", "wrong", "right"]),
                              rng.choice(["gnu", "star", "bsd"])]
                             for _ in range(rng.randint(1, 3))]
        if op == "group":
            step["steps"] = []
            for _ in range(rng.randint(2, min(3, self.concurrency))):
                s = self.step(volume, in_group=True)
                while s["op"] in ("change", "hashcheck", "fix") or (
                        s["op"] == "rm" and s["answer"] not in ("--yes", "none")):
                    s = self.step(volume, in_group=True)
                s["fault"] = None
                if rng.random() < 0.3 and "signal" in self.faults:
                    s["fault"] = {"kind": "signal", "signal": "TERM",
                                  "delay": rng.uniform(0, 0.2)}
                step["steps"].append(s)
            step["fault"] = None
        elif op in ("change", "resume"):
            step["fault"] = None
        else:
            step["fault"] = None if in_group else self.fault(op, volume)
        return step

    def sequence(self, volume, length):
        return [self.step(volume) for _ in range(length)]


# --- the model and the checks -------------------------------------------------------------------


def parse_hash_line(line):
    """(hex, name) of a sha256sum line, with its escapes undone; None when it is not one."""
    escaped = line.startswith("\\")
    if escaped:
        line = line[1:]
    if len(line) < 66 or line[64:66] not in ("  ", " *"):
        return None
    hexpart, name = line[:64], line[66:]
    if escaped:
        name = re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "\\": "\\"}.get(m.group(1),
                                                                              m.group(0)), name)
    return hexpart, name


class Sequence:
    """One run of a sequence of steps on a fresh volume, checking every invariant."""

    def __init__(self, runner, volume, steps, log):
        self.runner = runner
        self.cli = runner.cli
        self.volume = volume
        self.steps = steps
        self.log = log
        self.store = os.path.join(volume.root, "_iso")
        self.sources = os.path.join(volume.work, "sources")
        self.targets = os.path.join(volume.work, "targets")
        os.makedirs(self.sources, exist_ok=True)
        os.makedirs(self.targets, exist_ok=True)
        self.allowed = {}  # key -> set of digests, ABSENT for "may be missing"
        self.display = {}  # key -> a name as given
        self.in_transit = False  # a sort was cut short: images may sit in its folder
        self.digest_cache = {}
        self.source_digests = {}  # path -> digest it must keep
        self.step_no = 0

    def key(self, name):
        return lower_az(name) if self.volume.case_blind else name

    def may(self, name):
        return self.allowed.get(self.key(name), {ABSENT})

    # The volume outside _iso: a bystander file and folder that no command may touch.
    def plant_bystanders(self):
        with open(os.path.join(self.volume.root, "keep.txt"), "wb") as f:
            f.write(b"not the store's\n")
        os.makedirs(os.path.join(self.volume.root, "other"), exist_ok=True)
        with open(os.path.join(self.volume.root, "other", "x.iso"), "wb") as f:
            f.write(source_bytes(7, 3000))

    def outside(self):
        seen = {}
        root = self.volume.root
        for entry in sorted(os.listdir(root)):
            if entry == "_iso" or entry.startswith("restore-"):
                continue
            path = os.path.join(root, entry)
            for dirpath, dirnames, filenames in os.walk(path):
                for n in filenames:
                    p = os.path.join(dirpath, n)
                    seen[os.path.relpath(p, root)] = file_digest(p)
                dirnames.sort()
                seen[os.path.relpath(dirpath, root) + "/"] = "folder"
            if os.path.isfile(path):
                seen[entry] = file_digest(path)
        return seen

    def listing(self, where):
        r = self.cli.run(["list", self.volume.root, "--json"])
        if r.code != 0:
            if not os.path.isdir(self.store):
                return []
            raise Violation("list failed", f"{where}: list --json: {r.said()}")
        try:
            return json.loads(r.out)
        except ValueError:
            raise Violation("list output", f"{where}: list --json printed no JSON: {r.out!r}")

    def image_digest(self, image):
        paths = [os.path.join(self.store, f["name"]) for f in image["files"]]
        if self.volume.kind == "ext4":
            ident = []
            for p in paths:
                st = os.stat(p)
                ident.append((p, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns))
            ident = tuple(ident)
            if ident in self.digest_cache:
                return self.digest_cache[ident]
            d = files_digest(paths)
            self.digest_cache[ident] = d
            return d
        return files_digest(paths)

    def complete_images(self, where):
        """key -> (name, digest) of every image `list` calls complete."""
        held = {}
        for image in self.listing(where):
            if image.get("status") != "complete":
                continue
            try:
                d = self.image_digest(image)
            except OSError as e:
                raise Violation("unreadable complete image",
                                f"{where}: {image['name']} is listed complete, but reading it "
                                f"failed: {e}")
            held[self.key(image["name"])] = (image["name"], d)
        return held

    def check_store(self, where, strict_presence=True):
        """Every image listed complete holds an allowed image; every image the model says
        must be there is."""
        held = self.complete_images(where)
        if self.runner.args.verbose > 2:
            print("    store:", sorted(os.listdir(self.store)) if os.path.isdir(self.store) else "-")
            print("    check:", self.cli.run(["check", self.volume.root]).said())
        for key, (name, digest) in held.items():
            allowed = self.allowed.get(key, {ABSENT})
            if digest not in allowed:
                raise Violation("wrong bytes",
                                f"{where}: {name} is listed complete, but holds no image the "
                                f"user may have (sha256 {digest[:16]}...; allowed: "
                                f"{self.describe(allowed)})")
        if strict_presence and not self.in_transit:
            for key, allowed in self.allowed.items():
                if ABSENT not in allowed and key not in held:
                    raise Violation("image lost",
                                    f"{where}: {self.display.get(key, key)} was stored and "
                                    f"nothing the user was told of removed it, but it is not "
                                    f"listed complete")
        return held

    def describe(self, allowed):
        names = {v: k for k, v in self.runner.digest_names.items()}
        return ", ".join(sorted("missing" if d == ABSENT else names.get(d, d[:12]) for d in allowed))

    def check_outside(self, where, before):
        now = self.outside()
        if now != before:
            changed = sorted(set(now.items()) ^ set(before.items()))
            raise Violation("changed outside the store",
                            f"{where}: outside _iso changed: {changed[:4]}")

    def check_sources(self, where):
        for path, digest in self.source_digests.items():
            if os.path.exists(path) and file_digest(path) != digest:
                raise Violation("source damaged", f"{where}: the source {path} changed")

    # --- the steps ---

    def make_sources(self, specs):
        folder = os.path.join(self.sources, str(self.step_no))
        os.makedirs(folder, exist_ok=True)
        made = []
        for i, spec in enumerate(specs):
            sub = os.path.join(folder, str(i))
            os.makedirs(sub, exist_ok=True)
            path = os.path.join(sub, spec["name"])
            d = write_source(path, spec)
            self.runner.digest_names.setdefault(d, f"source {self.step_no}.{i}")
            made.append((spec, path, d))
        return made

    def forget_sources(self):
        folder = os.path.join(self.sources, str(self.step_no))
        for path in list(self.source_digests):
            if path.startswith(folder + "/"):
                del self.source_digests[path]
        shutil.rmtree(folder, ignore_errors=True)

    def launch(self, step, args, answer=None):
        """Starts a command with the step's fault; gives a function that waits for it."""
        fault = step.get("fault")
        volume = self.volume
        if fault and fault["kind"] == "unplug":
            volume.unmount()
            volume.mount(fault)
        proc = self.cli.start(args, fault, answer)
        stop_at = None
        if fault and fault["kind"] == "signal":
            time.sleep(fault["delay"])
            if proc.poll() is None:
                stop_at = time.monotonic()
                os.killpg(proc.pid, getattr(signal, "SIG" + fault["signal"]))

        def wait():
            run = self.cli.finish(proc, args, stop_at)
            run.fault = fault
            run.stopped = stop_at is not None
            run.unplugged = None
            if fault and fault["kind"] == "unplug":
                at = volume.unplugged_at()
                run.unplugged = at
                if at is not None:
                    run.after_stop = (proc._torture_started + run.seconds) - at
                volume.unmount()
                if not os.path.isdir(volume.root):
                    os.makedirs(volume.root)
                leftovers = os.listdir(volume.root)
                if leftovers:
                    raise Violation("wrote to the PC",
                                    f"with the device gone, the command wrote into the empty "
                                    f"mount point: {leftovers}: {run.said()}")
                volume.mount({})
            return run

        return wait

    def check_run(self, step, run, where):
        """What every command must do: end, end promptly after a stop or an unplug, say that
        the device was removed, agree its exit code with its words."""
        if getattr(run, "hung", False):
            raise Violation("hung", f"{where}: still running after {HUNG:.0f} s: {run.said()}")
        if run.stopped and run.after_stop is not None and run.after_stop > PROMPTLY:
            raise Violation("slow to stop",
                            f"{where}: ended {run.after_stop:.1f} s after SIG"
                            f"{run.fault['signal']}: {run.said()}")
        if run.unplugged is not None:
            if run.after_stop is not None and run.after_stop > PROMPTLY:
                raise Violation("slow after unplug",
                                f"{where}: ended {run.after_stop:.1f} s after the unplug")
            if "device was removed" not in lower_az(run.out + run.err) and step["op"] != "get":
                raise Violation("wrong message after unplug",
                                f"{where}: the device was unplugged, and the command did not "
                                f"say that it was removed: {run.said()}")
        if run.signalled or self.killed(run):
            return
        if run.code == 127 and "error while loading shared libraries" in run.err:
            return  # the fault hit the loader: the program never ran
        if run.code not in (0, 1, 2, 3, 130):
            raise Violation("exit code", f"{where}: unknown exit code: {run.said()}")
        if run.code == 130 and not run.stopped:
            raise Violation("exit code", f"{where}: 130 without a stop request: {run.said()}")
        # A stop that came after the last piece of work ends 130 with nothing to add.
        f = run.fault
        lost = f and f["kind"] == "inject" and f["call"] == "write"  # the message itself may be
        if (run.code not in (0, 3) and not run.err.strip() and not lost and
                not (run.code == 130 and run.stopped)):
            raise Violation("silent failure", f"{where}: failed and said nothing: {run.said()}")

    @staticmethod
    def lost_output(run, where, ended_0=True):
        """A command that ended 0 (or, with ended_0 false, in any way) without its report, when
        a write failed: the failed write to standard output was not taken for a failure."""
        f = run.fault
        if run.code != 0 and "the results could not be written" in run.err:
            return  # the command failed for it, and said so
        if f and f["kind"] == "inject" and f["call"] == "write" and (run.code == 0 or not ended_0):
            raise Violation("lost output",
                            f"{where}: ended 0, and a report of what it did is missing (the "
                            f"injected {f['error']} hit a write to standard output, and the "
                            f"command did not fail): {run.said()}")

    @staticmethod
    def killed(run):
        f = run.fault
        return (run.signalled == signal.SIGKILL or
                (f and f["kind"] == "inject" and f["error"] == "KILL" and run.code in (137, -9)))

    def cut_short(self, run):
        """Whether the command may have been cut anywhere: killed, unplugged or stopped."""
        return bool(run.signalled or self.killed(run) or run.unplugged is not None or
                    run.code == 130)

    def do_put(self, step, where, sources=None, change=None):
        made = sources or self.make_sources(step["sources"])
        args = ["put", self.volume.root] + [p for _, p, _ in made]
        for option in ("verify", "sha256", "restart"):
            if step.get(option):
                args.append("--" + option)
        for _, p, d in made:
            self.source_digests[p] = d
        wait = self.launch(step, args)
        changed = None
        if change:
            changed = change(made[0])
        run = wait()
        return run, made, changed

    def apply_put(self, step, run, made, where, changed=None):
        """The model after a put, from what it said."""
        out_lines = run.out.splitlines()
        keys = [self.key(spec["name"]) for spec, _, _ in made]
        same_name = len(set(keys)) != len(keys)
        for spec, path, digest in made:
            name = spec["name"]
            key = self.key(name)
            stored = any(line.startswith(f"stored {shown(name)}: ") for line in out_lines)
            not_stored = any(
                line.startswith((f"tessaly-cli: {shown(name)} was not stored",
                                 f"tessaly-cli: interrupted: {shown(name)} was not stored"))
                for line in run.err.splitlines())
            if stored and not_stored:
                raise Violation("stored and not stored",
                                f"{where}: put said both that {name} was stored and that it was "
                                f"not: {run.said()}")
            if run.code == 0 and not stored and not self.cut_short(run):
                self.lost_output(run, where)
                raise Violation("success without stored",
                                f"{where}: put ended 0 without saying it stored {name}: "
                                f"{run.said()}")
            if run.code == 0 and not_stored:
                raise Violation("success for a failure",
                                f"{where}: put ended 0 but said {name} was not stored: "
                                f"{run.said()}")
            if same_name:
                if stored:
                    raise Violation("same name stored",
                                    f"{where}: two sources of one name were not refused: "
                                    f"{run.said()}")
                continue
            news = {digest} if changed is None else {digest, changed}
            earlier = self.allowed.get(key, {ABSENT})
            verify_bad = ("differ" in run.err and name in run.err) and not self.cut_short(run)
            if stored and verify_bad:
                # The user was told that what was stored is not the source.
                self.allowed[key] = earlier | news | {ABSENT}
                self.display[key] = name
                continue
            if stored:
                self.allowed[key] = set(news)
                self.display[key] = name
                if step.get("sha256"):
                    sums = [parse_hash_line(l) for l in out_lines]
                    sums = [s for s in sums if s and s[1] == name]
                    results_lost = run.code != 0 and "the results could not be written" in run.err
                    if not sums and not self.cut_short(run) and not results_lost:
                        self.lost_output(run, where, ended_0=False)
                        raise Violation("no checksum",
                                        f"{where}: put --sha256 stored {name} without printing "
                                        f"its SHA-256: {run.said()}")
                    for hexpart, _ in sums:
                        if hexpart not in news:
                            raise Violation("wrong checksum" if changed is None
                                            else "changed source stored",
                                            f"{where}: put --sha256 printed {hexpart} for {name}, "
                                            f"not its source's SHA-256: {run.said()}")
            elif self.cut_short(run) or run.code != 0:
                # Failed or cut short: the earlier image or the new one, whole.
                self.allowed[key] = earlier | news
                self.display.setdefault(key, name)
                if self.cut_short(run) and self.unfinished_transfer():
                    # Killed while it renamed (on a volume that ignores case, a new spelling
                    # moves the earlier file aside first): the journal it left tells check
                    # --fix, or the next put of the name, to finish; until then the image may be
                    # listed under neither spelling. Whatever is listed complete must still be
                    # allowed, and the fix must bring one back.
                    self.in_transit = True

    def do_get(self, step, where, before_allowed=None):
        folder = self.get_target(step)
        args = ["get", self.volume.root] + step["names"] + ["--to", folder]
        if step.get("verify"):
            args.append("--verify")
        return self.launch(step, args), folder

    def get_target(self, step):
        self.targets_made = getattr(self, "targets_made", 0) + 1
        if step["target"] == "volume":
            folder = os.path.join(self.volume.root, f"restore-{self.targets_made}")
        else:
            folder = os.path.join(self.targets, f"t{self.targets_made}")
        os.makedirs(folder)
        return folder

    def check_get(self, step, run, folder, where, allowed_of):
        names = step["names"]
        present = set(os.listdir(folder))
        wanted = {}
        for n in names:
            wanted.setdefault(n, []).append(n)
        for entry in present:
            path = os.path.join(folder, entry)
            requested = [n for n in names if n == entry or
                         (self.volume.case_blind and lower_az(n) == lower_az(entry))]
            if requested:
                d = file_digest(path)
                if d not in allowed_of(requested[0]):
                    raise Violation("copy not whole",
                                    f"{where}: get left {entry} in its target, which is not an "
                                    f"image the user may have: {run.said()}")
            elif not self.cut_short(run) or not entry.startswith(".tessaly-partial-"):
                if not (self.killed(run) or run.signalled):
                    raise Violation("target leftover",
                                    f"{where}: get left {entry!r} in its target: {run.said()}")
                if not entry.startswith("."):
                    raise Violation("target leftover",
                                    f"{where}: get left {entry!r}, a name that looks like an "
                                    f"image, in its target: {run.said()}")
        if self.cut_short(run):
            return
        for n in names:
            # Named as the store spells it: on a volume that ignores case, `get movie.iso` copies
            # and names Movie.ISO.
            said = shown(n)
            head = len("copied ")
            copied = any(l.startswith("copied ") and
                         self.key(l[head:head + len(said)]) == self.key(said) and
                         l[head + len(said):].startswith(" to ")
                         for l in run.out.splitlines())
            has = n in present or (self.volume.case_blind and
                                   any(lower_az(n) == lower_az(e) for e in present))
            if copied and not has:
                raise Violation("copied but missing",
                                f"{where}: get said it copied {n}, and the target has no such "
                                f"file: {run.said()}")
            if run.code == 0 and not copied:
                self.lost_output(run, where)
                raise Violation("success without copy",
                                f"{where}: get ended 0 without saying it copied {n}: "
                                f"{run.said()}")
            if run.code == 0 and ABSENT in allowed_of(n) and len(allowed_of(n)) == 1:
                raise Violation("copied a missing image",
                                f"{where}: get ended 0 for {n}, which is not stored: "
                                f"{run.said()}")

    def do_rm(self, step, where):
        args = ["rm", self.volume.root] + step["names"]
        answer = None
        if step["answer"] == "--yes":
            args.append("--yes")
        elif step["answer"] in ("y", "n"):
            answer = (step["answer"] + "\n") * len(step["names"])
        return self.launch(step, args, answer)

    def apply_rm(self, step, run, where):
        # Every image it says it deleted is gone, asked for or not (on a volume that tells
        # case apart, images of one stem go together).
        for line in run.out.splitlines():
            if line.startswith("deleted "):
                self.allowed[self.key(line[len("deleted "):])] = {ABSENT}
        for n in step["names"]:
            key = self.key(n)
            # The image is named as the store spells it: on a volume that ignores case,
            # `rm disc.iso` deletes and names disc.ISO.
            said = shown(n)

            def names_it(line, word):
                return (line.startswith(word + " ") and
                        self.key(line[len(word) + 1:]) == self.key(said))

            deleted = any(names_it(l, "deleted") for l in run.out.splitlines())
            kept = any(names_it(l, "kept") for l in run.out.splitlines())
            if kept and step["answer"] != "n":
                raise Violation("kept without the answer n",
                                f"{where}: rm kept {n}, answered {step['answer']}: {run.said()}")
            if run.code == 0 and not deleted and not kept and not self.cut_short(run):
                self.lost_output(run, where)
                raise Violation("success without deletion",
                                f"{where}: rm ended 0 without saying it deleted {n}: "
                                f"{run.said()}")
            if deleted:
                if run.code == 0 and step["answer"] == "n":
                    raise Violation("deleted without consent",
                                    f"{where}: rm deleted {n} after the answer n: {run.said()}")
                self.allowed[key] = {ABSENT}
            elif run.code != 0 or self.cut_short(run):
                self.allowed[key] = self.allowed.get(key, set()) | {ABSENT}
        if step["answer"] == "none" and run.code == 0 and not self.cut_short(run):
            raise Violation("deleted without consent",
                            f"{where}: rm without --yes and no terminal ended 0: {run.said()}")

    def do_sort(self, step, where):
        return self.launch(step, ["sort", self.volume.root, "--order", step["order"]])

    def apply_sort(self, step, run, where):
        if run.code == 0 and not self.cut_short(run):
            self.in_transit = False
        elif run.code != 0 or self.cut_short(run):
            self.in_transit = True

    def do_check(self, step, where, fix):
        args = ["check", self.volume.root] + (["--fix"] if fix else [])
        if fix and step.get("discard"):
            args.append("--discard")
        return self.launch(step, args)

    @staticmethod
    def problems(run):
        """The lines of check's report that name problems: what --fix mended, and an
        interrupted transfer kept to go on from (resumable), are none."""
        return [line for line in run.out.splitlines()
                if line.strip() and not line.startswith(("resumable: ", "fixed: ")) and
                "no problems" not in line]

    def apply_check(self, step, run, where, fix):
        if self.cut_short(run) or step.get("fault"):
            # A fix that failed for an injected error says so (3); one that says it is done
            # must be.
            if fix and not self.cut_short(run) and run.code == 0:
                self.fixed(where, run, step.get("discard"))
            return
        if run.code == 0 and self.problems(run):
            raise Violation("exit code", f"{where}: check ended 0 and named problems: {run.said()}")
        if not fix and run.code == 3 and not self.problems(run):
            raise Violation("exit code", f"{where}: check named no problems and ended 3: "
                            f"{run.said()}")
        if fix and run.code in (0, 3):
            self.fixed(where, run, step.get("discard"))

    def unfinished_transfer(self):
        """Whether check names a transfer whose renames a kill cut short."""
        found = self.cli.run(["check", self.volume.root])
        return any(line.startswith("transfer-unfinished:") for line in found.out.splitlines())

    def fixed(self, where, fix_run, discarded=False):
        after = self.cli.run(["check", self.volume.root])
        if after.code != 0:
            raise Violation("not clean after fix",
                            f"{where}: check --fix said: {fix_run.said()} | check then: "
                            f"{after.said()}")
        if discarded and any(l.startswith("resumable: ") for l in after.out.splitlines()):
            raise Violation("kept after discard",
                            f"{where}: check --fix --discard said: {fix_run.said()} | check "
                            f"then: {after.said()}")
        self.in_transit = False

    def do_resume(self, step, where):
        """The cut transfer, what check then says of it, and the same file put again."""
        made = self.make_sources(step["sources"])
        spec, path, digest = made[0]
        name = spec["name"]
        cut_step = {"op": "put", "sources": step["sources"], "fault": step["cut"]}
        cut, _, _ = self.do_put(cut_step, where, made)
        self.check_run(cut_step, cut, where + ", the cut transfer")
        self.apply_put(cut_step, cut, made, where + ", the cut transfer")
        report = self.cli.run(["check", self.volume.root])
        of = self.key(f": an interrupted transfer of {shown(name)}: ")
        kept = any(l.startswith("resumable: ") and of in self.key(l)
                   for l in report.out.splitlines())
        if step["then"] == "discard":
            fix_step = {"op": "fix", "discard": True, "fault": None}
            run = self.do_check(fix_step, where, True)()
            self.check_run(fix_step, run, where + ", check --fix --discard")
            self.apply_check(fix_step, run, where + ", check --fix --discard", True)
            return
        again_step = {"op": "put", "sources": step["sources"], "fault": None,
                      "verify": step.get("verify"), "sha256": step.get("sha256"),
                      "restart": step["then"] == "restart"}
        run, _, _ = self.do_put(again_step, where, made)
        w = where + (", put again" + (" --restart" if again_step["restart"] else ""))
        self.check_run(again_step, run, w)
        self.apply_put(again_step, run, made, w)
        continuing = [l for l in run.out.splitlines() if l.startswith("continuing ")]
        if continuing and again_step["restart"]:
            raise Violation("continued a restart", f"{w}: put --restart said: {run.said()}")
        if continuing and not kept:
            raise Violation("continued unannounced",
                            f"{w}: put went on from a run that check did not report "
                            f"({report.said()}): {run.said()}")
        if kept and run.code != 0 and "Disk Overflow" not in run.out + run.err and \
                "room" not in run.err:
            raise Violation("resume failed",
                            f"{w}: check reported the cut run as resumable ({report.said()}), "
                            f"and the same file put again failed: {run.said()}")

    def do_hash(self, step, where):
        return self.launch(step, ["hash", self.volume.root] + step["names"])

    def check_hash(self, step, run, where, allowed_of):
        for line in run.out.splitlines():
            parsed = parse_hash_line(line)
            if not parsed:
                raise Violation("hash output", f"{where}: hash printed {line!r}")
            hexpart, name = parsed
            if hexpart not in allowed_of(name):
                raise Violation("wrong hash",
                                f"{where}: hash gave {hexpart[:16]}... for {name}, the SHA-256 of "
                                f"no image the user may have: {run.said()}")
        if run.code == 0 and not self.cut_short(run):
            for n in step["names"]:
                # One line for each image, named as the store spells it: on a volume that
                # ignores case, `hash disc.iso DISC.ISO` asks for one image.
                if not any((p := parse_hash_line(l)) and self.key(p[1]) == self.key(n)
                           for l in run.out.splitlines()):
                    self.lost_output(run, where)
                    raise Violation("success without hash",
                                    f"{where}: hash ended 0 without a line for {n}: {run.said()}")

    def do_hashcheck(self, step, where, held):
        lines = []
        expect = []
        for name, which, form in step["lines"]:
            now = held.get(self.key(name))
            if which == "right" and now:
                digest = now[1]
            elif which == "right":
                digest = hashlib.sha256(name.encode()).hexdigest()
            else:
                digest = hashlib.sha256(b"wrong" + name.encode()).hexdigest()
            if form == "bsd":
                lines.append(f"SHA256 ({name}) = {digest}")
            elif form == "star":
                lines.append(f"{digest} *{name}")
            else:
                lines.append(f"{digest}  {name}")
            expect.append((name, digest))
        path = os.path.join(self.volume.work, f"sums-{self.step_no}")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return self.launch(step, ["hash", self.volume.root, "--check", path]), expect

    def check_hashcheck(self, step, run, where, expect, held):
        if self.cut_short(run):
            return
        verdicts = {}
        for line in run.out.splitlines():
            for name, _ in expect:
                if line.startswith(name + ": "):
                    verdicts.setdefault(name, []).append(line[len(name) + 2:])
        digests = {}
        for name, digest in expect:
            digests.setdefault(name, set()).add(digest)
        bad = False
        any_on = False
        # A checksum line names an image by its name, in any letter case where the volume
        # ignores case (as every command finds it there).
        listed = {self.key(n): v for n, v in held.values()}
        for name, ds in digests.items():
            now = (name, listed[self.key(name)]) if self.key(name) in listed else None
            said = verdicts.get(name, [])
            if len(ds) > 1:
                bad = True  # two checksums for one name
                continue
            d = next(iter(ds))
            if now is None:
                if any(v == "OK" for v in said):
                    raise Violation("hash --check",
                                    f"{where}: hash --check said {name}: OK, and it is not "
                                    f"listed complete: {run.said()}")
                continue
            any_on = True
            if any(v == "OK" for v in said) and now[1] != d:
                raise Violation("hash --check",
                                f"{where}: hash --check said {name}: OK for a checksum it does "
                                f"not have: {run.said()}")
            if any(v == "FAILED" for v in said) and now[1] == d:
                raise Violation("hash --check",
                                f"{where}: hash --check said {name}: FAILED for its own "
                                f"checksum: {run.said()}")
            if now[1] != d:
                bad = True
        if not any_on:
            bad = True
        if run.code == 0 and bad:
            raise Violation("exit code",
                            f"{where}: hash --check ended 0 though a line does not check out: "
                            f"{run.said()}")

    def do_change(self, step, where):
        made = self.make_sources(step["sources"])
        how, delay = step["how"], step["delay"]

        def change(entry):
            spec, path, digest = entry
            # Mid-copy: once the put's temporary file holds a share of the source (or after the
            # delay, when none shows), the source changes beyond what was copied.
            share = min(0.9, 0.2 + delay)
            end = time.monotonic() + 5 + delay
            while time.monotonic() < end:
                try:
                    written = max([os.lstat(os.path.join(self.store, e)).st_size
                                   for e in os.listdir(self.store) if e.startswith(".~")] + [0])
                except OSError:
                    written = 0
                if written >= share * spec["size"]:
                    break
                time.sleep(0.002)
            at = min(spec["size"] - 64 * KIB, int(spec["size"] * (share + 1) / 2))
            with open(path, "r+b") as f:
                if how == "truncate":
                    f.truncate(at)
                elif how == "append":
                    f.seek(0, 2)
                    f.write(b"more")
                else:
                    # Both in what was copied and beyond it: what was read no longer matches.
                    f.seek(int(spec["size"] * share / 4))
                    f.write(source_bytes(spec["fill"] + 8, 64 * KIB))
                    f.seek(at)
                    f.write(source_bytes(spec["fill"] + 9, 64 * KIB))
            d = file_digest(path)
            self.runner.digest_names.setdefault(d, f"source {self.step_no}.0 changed")
            self.source_digests[path] = d
            return d

        return self.do_put(step, where, made, change)

    # --- one step, and the whole sequence ---

    def run_step(self, step, where):
        op = step["op"]
        before = self.outside()
        held_before = None
        if op == "put":
            run, made, _ = self.do_put(step, where)
            self.check_run(step, run, where)
            self.apply_put(step, run, made, where)
        elif op == "change":
            run, made, changed = self.do_change(step, where)
            self.check_run(step, run, where)
            self.apply_put(step, run, made, where, changed)
            try:
                self.check_store(where)
            except Violation as v:
                if v.kind != "wrong bytes":
                    raise
                raise Violation("changed source stored",
                                v.detail + f": the source changed during the copy, and put said: "
                                f"{run.said()}")
        elif op == "get":
            allowed = {self.key(n): set(self.may(n)) for n in step["names"]}
            wait, folder = self.do_get(step, where)
            run = wait()
            self.check_run(step, run, where)
            self.check_get(step, run, folder, where, lambda n: allowed[self.key(n)])
        elif op == "rm":
            run = self.do_rm(step, where)()
            self.check_run(step, run, where)
            self.apply_rm(step, run, where)
        elif op == "sort":
            run = self.do_sort(step, where)()
            self.check_run(step, run, where)
            self.apply_sort(step, run, where)
        elif op == "resume":
            self.do_resume(step, where)
        elif op in ("check", "fix"):
            run = self.do_check(step, where, op == "fix")()
            self.check_run(step, run, where)
            self.apply_check(step, run, where, op == "fix")
        elif op == "hash":
            allowed = dict(self.allowed)
            run = self.do_hash(step, where)()
            self.check_run(step, run, where)
            self.check_hash(step, run, where, lambda n: allowed.get(self.key(n), set()))
        elif op == "hashcheck":
            held_before = self.complete_images(where)
            wait, expect = self.do_hashcheck(step, where, held_before)
            run = wait()
            self.check_run(step, run, where)
            self.check_hashcheck(step, run, where, expect, held_before)
        elif op == "group":
            self.run_group(step, where)
        elif op == "list":
            args = ["list", self.volume.root] + (["--json"] if step["json"] else [])
            run = self.launch(step, args)()
            self.check_run(step, run, where)
            if run.code == 0 and step["json"] and not self.cut_short(run):
                try:
                    json.loads(run.out)
                except ValueError:
                    self.lost_output(run, where)
                    raise Violation("list output",
                                    f"{where}: list --json ended 0 without JSON: {run.said()}")
        self.check_outside(where, before)
        self.check_sources(where)
        self.check_store(where)

    def run_group(self, step, where):
        """Two or three commands at once; each is judged against what the others may have done."""
        before = {k: set(v) for k, v in self.allowed.items()}
        waits = []
        for i, sub in enumerate(step["steps"]):
            op = sub["op"]
            if op == "put":
                made = self.make_sources(sub["sources"])
                self.step_no += 1000  # the next sources go elsewhere
                args = ["put", self.volume.root] + [p for _, p, _ in made]
                if sub.get("verify"):
                    args.append("--verify")
                if sub.get("sha256"):
                    args.append("--sha256")
                for _, p, d in made:
                    self.source_digests[p] = d
                waits.append((sub, self.cli.start(args), args, made))
            elif op == "get":
                folder = self.get_target(sub)
                args = ["get", self.volume.root] + sub["names"] + ["--to", folder]
                if sub.get("verify"):
                    args.append("--verify")
                waits.append((sub, self.cli.start(args), args, folder))
            elif op == "rm":
                args = ["rm", self.volume.root] + sub["names"]
                if sub["answer"] == "--yes":
                    args.append("--yes")
                waits.append((sub, self.cli.start(args), args, None))
            elif op == "sort":
                args = ["sort", self.volume.root, "--order", sub["order"]]
                waits.append((sub, self.cli.start(args), args, None))
            elif op == "check":
                args = ["check", self.volume.root]
                waits.append((sub, self.cli.start(args), args, None))
            elif op == "hash":
                args = ["hash", self.volume.root] + sub["names"]
                waits.append((sub, self.cli.start(args), args, None))
        stops = {}
        started = time.monotonic()
        pending = [(i, s["fault"]) for i, (s, _, _, _) in enumerate(waits) if s.get("fault")]
        for i, fault in sorted(pending, key=lambda x: x[1]["delay"]):
            time.sleep(max(0.0, started + fault["delay"] - time.monotonic()))
            proc = waits[i][1]
            if proc.poll() is None:
                stops[i] = time.monotonic()
                os.killpg(proc.pid, signal.SIGTERM)
        runs = []
        for i, (sub, proc, args, extra) in enumerate(waits):
            run = self.cli.finish(proc, args, stops.get(i))
            run.fault = sub.get("fault")
            run.stopped = i in stops
            run.unplugged = None
            runs.append(run)
            self.check_run(sub, run, f"{where}, program {i + 1}")
        # The model: each command applied alone, then every name may hold what any of them left.
        results = []
        for i, ((sub, proc, args, extra), run) in enumerate(zip(waits, runs)):
            self.allowed = {k: set(v) for k, v in before.items()}
            w = f"{where}, program {i + 1}"
            if sub["op"] == "put":
                self.apply_put(sub, run, extra, w)
            elif sub["op"] == "rm":
                self.apply_rm(sub, run, w)
            elif sub["op"] == "sort":
                self.apply_sort(sub, run, w)
            results.append(self.allowed)
        merged = {}
        touched = {}
        for i, result in enumerate(results):
            for k in set(result) | set(before):
                if result.get(k, {ABSENT}) != before.get(k, {ABSENT}):
                    touched.setdefault(k, []).append(result[k])
        for k in set(before) | set(touched):
            if k not in touched:
                merged[k] = before[k]
            elif len(touched[k]) == 1:
                merged[k] = touched[k][0]
            else:
                merged[k] = set().union(*touched[k]) | before.get(k, {ABSENT})
        self.allowed = merged
        span = {k: before.get(k, {ABSENT}) | merged.get(k, {ABSENT}) for k in set(before) | set(merged)}
        for i, ((sub, proc, args, extra), run) in enumerate(zip(waits, runs)):
            w = f"{where}, program {i + 1}"
            if sub["op"] == "get":
                self.check_get(sub, run, extra, w, lambda n: span.get(self.key(n), {ABSENT}))
            elif sub["op"] == "hash":
                self.check_hash(sub, run, w, lambda n: span.get(self.key(n), set()))

    def run(self):
        """Runs every step; gives None, or the violation with the index of its step."""
        self.plant_bystanders()
        for i, step in enumerate(self.steps):
            self.step_no = i
            where = f"step {i + 1} ({describe_step(step)})"
            try:
                self.run_step(step, where)
            except Violation as v:
                if v.kind in self.runner.tolerated:
                    print(f"  tolerated: {v}", flush=True)
                    return None
                return i, v
            finally:
                self.forget_sources()
            if self.runner.args.verbose > 1:
                print(f"  {where}: model "
                      f"{[(k[:20], self.describe(v)) for k, v in self.allowed.items()]}")
        # At the end the device is back: check --fix leaves a clean store.
        self.step_no = len(self.steps)
        where = "the end (check --fix on the device back)"
        try:
            fix = self.cli.run(["check", self.volume.root, "--fix"])
            if fix.code not in (0, 3) or fix.signalled:
                raise Violation("fix failed", f"{where}: {fix.said()}")
            self.fixed(where, fix)
            self.check_store(where)
        except Violation as v:
            return len(self.steps), v
        return None


def describe_step(step):
    op = step["op"]
    fault = step.get("fault")
    text = op
    if op in ("put", "change"):
        text = "put " + " ".join(
            f"{s['name'][:24]}{'...' if len(s['name']) > 24 else ''}({s['size']}"
            f"{' sparse' if s.get('sparse') else ''})" for s in step["sources"])
        text += "".join(f" --{o}" for o in ("verify", "sha256", "restart") if step.get(o))
        if op == "change":
            text += (f", the source {step['how']} once {min(0.9, 0.2 + step['delay']):.0%} "
                     f"is copied")
    elif op == "get":
        text = f"get {' '.join(n[:24] for n in step['names'])} to {step['target']}" + (
            " --verify" if step.get("verify") else "")
    elif op == "rm":
        text = f"rm {' '.join(n[:24] for n in step['names'])} answer {step['answer']}"
    elif op == "sort":
        text = f"sort --order {step['order']}"
    elif op == "fix":
        text = "check --fix" + (" --discard" if step.get("discard") else "")
    elif op == "resume":
        s = step["sources"][0]
        c = step["cut"]
        text = (f"put {s['name'][:24]}({s['size']} sparse) [{c['error']} at {c['call']} "
                f"#{c['when']}], then " +
                {"put": "put it again", "restart": "put --restart",
                 "discard": "check --fix --discard"}[step["then"]] +
                "".join(f" --{o}" for o in ("verify", "sha256") if step.get(o)))
    elif op == "list":
        text = "list" + (" --json" if step.get("json") else "")
    elif op == "hash":
        text = "hash " + " ".join(n[:24] for n in step["names"])
    elif op == "hashcheck":
        text = "hash --check " + ", ".join(f"{n[:24]} {w} {f}" for n, w, f in step["lines"])
    elif op == "group":
        text = "at once: " + " & ".join(describe_step(s) for s in step["steps"])
    if fault:
        if fault["kind"] == "inject":
            text += f" [{fault['error']} at {fault['call']} #{fault['when']}]"
        elif fault["kind"] == "signal":
            text += f" [SIG{fault['signal']} after {fault['delay']:.2f} s]"
        elif fault["kind"] == "unplug":
            text += (f" [unplug at change {fault['at']}, keep {fault['keep']}"
                     f"{', entries of ' + fault['folder'] if fault.get('folder') else ''}"
                     f"{', mount gone' if fault.get('vanish') else ''}]")
    return text


# --- the runner ---------------------------------------------------------------------------------


class Runner:
    def __init__(self, args):
        self.args = args
        self.cli = Cli(os.path.abspath(args.cli))
        self.digest_names = {}
        self.tolerated = set(k for k in (args.tolerate or "").split(",") if k)
        self.work = tempfile.mkdtemp(prefix="tessaly-torture-", dir=args.work)

    def unplug_program(self):
        if self.args.unplug_fs:
            return self.args.unplug_fs
        # Beside the CLI's build (a build with tests), else the dev build's: a release build of
        # the CLI has no test programs.
        cli_dir = os.path.dirname(os.path.abspath(self.args.cli))
        beside = os.path.join(cli_dir, "..", "tests", "support", "tessaly-unplug-fs")
        dev = os.path.join(HERE, "..", "..", "build", "dev", "tests", "support",
                           "tessaly-unplug-fs")
        return beside if os.path.exists(beside) or not os.path.exists(dev) else dev

    def volume(self, kind, folder):
        if kind == "ext4":
            return Ext4Volume(folder)
        if kind == "fat32":
            return Fat32Volume(folder)
        return UnplugVolume(folder, self.unplug_program())

    def attempt(self, kind, steps):
        """Runs the steps on a fresh volume of the kind; gives None or (step index, violation)."""
        folder = tempfile.mkdtemp(dir=self.work)
        vol = self.volume(kind, folder)
        vol.start()
        try:
            return Sequence(self, vol, steps, None).run()
        finally:
            vol.stop()
            shutil.rmtree(folder, ignore_errors=True)

    def shrink(self, kind, steps, violation, budget):
        """Delta debugging: drops steps and faults while the same kind of violation still shows."""
        deadline = time.monotonic() + budget
        kind_of = violation.kind

        def fails(candidate):
            if time.monotonic() > deadline:
                return None
            for _ in range(2):  # timing faults may need a second try
                got = self.attempt(kind, candidate)
                if got and got[1].kind == kind_of:
                    return got
            return None

        best = steps
        best_v = violation
        n = 2
        while len(best) >= 2 and time.monotonic() < deadline:
            chunk = max(1, len(best) // n)
            reduced = False
            for start in range(0, len(best), chunk):
                candidate = best[:start] + best[start + chunk:]
                if not candidate:
                    continue
                got = fails(candidate)
                if got:
                    best, best_v = candidate[:got[0] + 1], got[1]
                    n = max(n - 1, 2)
                    reduced = True
                    break
            if not reduced:
                if chunk == 1:
                    break
                n = min(len(best), n * 2)
        # Then the faults, one at a time, and a group's programs.
        for i in range(len(best)):
            if time.monotonic() > deadline:
                break
            if best[i]["op"] == "group":
                for sub in best[i]["steps"]:
                    candidate = best[:i] + [dict(sub)] + best[i + 1:]
                    got = fails(candidate)
                    if got:
                        best, best_v = candidate[:got[0] + 1], got[1]
                        break
                if i >= len(best):
                    break
            if best[i].get("fault"):
                candidate = [dict(s) for s in best]
                candidate[i]["fault"] = None
                got = fails(candidate)
                if got:
                    best, best_v = candidate[:got[0] + 1], got[1]
        return best, best_v

    def report(self, kind, seed, index, steps, violation):
        blob = base64.b64encode(zlib.compress(json.dumps(
            {"volume": kind, "steps": steps}).encode())).decode()
        path = os.path.join(self.args.report_dir or tempfile.gettempdir(), f"tessaly-torture-{seed}-{index}.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"seed": seed, "run": index, "volume": kind, "steps": steps,
                       "violation": str(violation)}, f, indent=1)
        print(f"\nVIOLATION {violation}", flush=True)
        print(f"  seed {seed}, run {index}, volume {kind}")
        print("  the shrunk sequence:")
        for i, s in enumerate(steps):
            print(f"    {i + 1}. {describe_step(s)}")
        print(f"  the sequence is in {path}")
        print("  replay it with:")
        print(f"    scripts/torture --cli {self.args.cli} --replay {blob}")
        print("  or the whole run from its seed with:")
        print(f"    scripts/torture --cli {self.args.cli} --seed {seed} --run {index} "
              f"--volumes {kind}", flush=True)

    def main(self):
        a = self.args
        if a.replay:
            text = a.replay
            if os.path.exists(text):
                with open(text) as f:
                    data = json.load(f)
            else:
                data = json.loads(zlib.decompress(base64.b64decode(text)))
            got = self.attempt(data["volume"], data["steps"])
            if got:
                print(f"VIOLATION at step {got[0] + 1}: {got[1]}")
                return 1
            print("replay: every invariant held")
            return 0
        seed = a.seed if a.seed is not None else random.SystemRandom().randrange(1 << 31)
        kinds = a.volumes.split(",")
        if "unplug" in kinds and not os.access(self.unplug_program(), os.X_OK):
            print(f"torture: the unplug volume needs tessaly-unplug-fs, not found at "
                  f"{self.unplug_program()}: build the dev preset, or give --unplug-fs PATH, or "
                  f"leave unplug out of --volumes", file=sys.stderr)
            return 2
        print(f"torture: seed {seed}, volumes {','.join(kinds)}, {a.seconds} s, cli {a.cli}",
              flush=True)
        deadline = time.monotonic() + a.seconds
        index = a.run if a.run is not None else 0
        runs = steps_done = 0
        while True:
            rng = random.Random(f"{seed}:{index}")
            kind = kinds[index % len(kinds)]
            length = rng.randint(a.min_steps, a.max_steps)
            vol_probe = self.volume(kind, self.work)
            faults = set(f for f in a.faults.split(",") if f and f != "none")
            gen = Generator(rng, kind, not a.no_big, a.programs, faults)
            steps = gen.sequence(vol_probe, length)
            started = time.monotonic()
            got = self.attempt(kind, steps)
            runs += 1
            if got:
                at, violation = got
                print(f"run {index} ({kind}): {violation}", flush=True)
                steps = steps[:at + 1]
                shrunk, v = self.shrink(kind, steps, violation, a.shrink_seconds)
                self.report(kind, seed, index, shrunk, v)
                return 1
            steps_done += len(steps)
            if a.verbose:
                print(f"run {index} ({kind}, {len(steps)} steps): held, "
                      f"{time.monotonic() - started:.1f} s", flush=True)
            index += 1
            if a.run is not None or time.monotonic() > deadline or (a.runs and runs >= a.runs):
                break
        print(f"torture: seed {seed}: {runs} runs, {steps_done} steps, every invariant held",
              flush=True)
        return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cli", required=True, help="the tessaly-cli to run")
    p.add_argument("--seconds", type=float, default=60, help="how long to run new sequences")
    p.add_argument("--seed", type=int, help="the seed (a random one, printed, when not given)")
    p.add_argument("--volumes", default="ext4,fat32,unplug",
                   help="the volumes to run on, in turn: ext4, fat32, unplug")
    p.add_argument("--run", type=int, help="only this run of the seed")
    p.add_argument("--runs", type=int,
                   help="end after this many runs (the seconds still bound it), so that a seed "
                   "always covers the same runs")
    p.add_argument("--replay", help="a sequence as printed, or its JSON file, to run once")
    p.add_argument("--faults", default="inject,signal,unplug,change",
                   help="the faults to draw: inject (EIO, ENOSPC, a kill at a call), signal, "
                   "unplug, change (a source changed during its copy); none for none")
    p.add_argument("--programs", type=int, default=3, help="at most this many commands at once")
    p.add_argument("--min-steps", type=int, default=6)
    p.add_argument("--max-steps", type=int, default=18)
    p.add_argument("--no-big", action="store_true",
                   help="no chains at the real part size (4 GiB sparse sources) on ext4")
    p.add_argument("--shrink-seconds", type=float, default=120)
    p.add_argument("--unplug-fs", help="tessaly-unplug-fs (default: beside the CLI's build)")
    p.add_argument("--work", help="where to make the volumes (default: the temp folder)")
    p.add_argument("--report-dir", help="where to write a violation's sequence")
    p.add_argument("--tolerate", help="violation kinds (comma-separated, as printed in "
                   "brackets) that end a run with a note instead of failing, while they are "
                   "being fixed")
    p.add_argument("-v", "--verbose", action="count", default=0)
    args = p.parse_args()
    runner = Runner(args)
    try:
        return runner.main()
    finally:
        shutil.rmtree(runner.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
