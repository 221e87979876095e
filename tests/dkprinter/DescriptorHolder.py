# DescriptorHolder.py MODE ARGUMENTS... READY: processes holding descriptors whose /proc text is long to read, to
# slow down whatever reads it for each process:
#   epoll WATCHES DUPS PROCESSES READY: an eventfd dup'd WATCHES times, each dup watched by one epoll instance, the
#     instance dup'd DUPS times, all held by PROCESSES processes (each fdinfo of the instance lists every watch);
#   locks FILE LOCKS DUPS READY: FILE (made, 0600) open for writing with LOCKS write locks on single bytes 0, 2, 4...
#     and dup'd DUPS times (each fdinfo lists every lock);
#   mounts INODE MOUNTS DUPS READY [user]: in a mount namespace of its own (and a user namespace with "user"),
#     MOUNTS tmpfs stacked on one folder, then a last tmpfs holding a file of inode INODE open for writing, dup'd
#     DUPS times (each mountinfo lists every mount);
#   thread FILE READY: a second thread with a descriptor table of its own, seen only under /proc/PID/task/TID/fd,
#     holds FILE (not made) open for appending.
# The soft limit on descriptors is raised to the hard one first. READY gets the ids of the holding processes once
# they hold; a failure to set up is one line on standard error and status 1. Each process ends on its own after ten
# minutes; those it starts end with the first one.
import ctypes, fcntl, os, resource, select, sys, threading, time
end = time.monotonic() + 600
libc = ctypes.CDLL(None, use_errno=True)
mode, arguments = (sys.argv + [""])[1], sys.argv[2:]
CLONE_FILES, CLONE_NEWNS, CLONE_NEWUSER = 0x400, 0x20000, 0x10000000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
PR_SET_PDEATHSIG, SIGKILL = 1, 9


def check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, "%s: %s" % (what, os.strerror(error)))


def syscall(what, number, *arguments):
    result = libc.syscall(number, *arguments)
    check(min(result, 0), what)
    return result


def mount_tmpfs(name, where):
    check(libc.mount(name.encode(), where.encode(), b"tmpfs", 0, None), "mount a tmpfs on " + where)


def start(work):
    # a child of this process, ended with it (also when it ended before the child asked to be)
    parent = os.getpid()
    pid = os.fork()
    if pid == 0:
        try:
            libc.prctl(PR_SET_PDEATHSIG, SIGKILL)
            if os.getppid() == parent:
                work()
        finally:
            os._exit(0)
    return pid


def wait():
    while time.monotonic() < end:
        time.sleep(1)


def announce(pids):
    with open(ready + ".tmp", "w", opener=lambda path, flags: os.open(path, flags, dir_fd=folder)) as out:
        out.write(" ".join(map(str, pids)) + "\n")
    os.rename(ready + ".tmp", ready, src_dir_fd=folder, dst_dir_fd=folder)
    os.close(folder)


usage = {"epoll": "WATCHES DUPS PROCESSES READY", "locks": "FILE LOCKS DUPS READY",
         "mounts": "INODE MOUNTS DUPS READY [user]", "thread": "FILE READY"}
names = usage.get(mode, "").split()
if not names or not len([n for n in names if n[0] != "["]) <= len(arguments) <= len(names):
    sys.exit("usage: DescriptorHolder.py " + " | ".join(m + " " + a for m, a in usage.items()))
held = []
try:
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # READY's folder is held by descriptor: the mounts below may cover its path in this namespace
    ready = os.path.abspath(arguments[names.index("READY")])
    folder = os.open(os.path.dirname(ready), os.O_PATH)
    ready = os.path.basename(ready)
    if mode == "epoll":
        watches, dups, processes = map(int, arguments[:3])
        event = os.eventfd(0)
        watcher = select.epoll()
        for _ in range(watches):
            held.append(os.dup(event))
            watcher.register(held[-1], select.EPOLLIN)
        held += [os.dup(watcher.fileno()) for _ in range(dups)]
        pids = [os.getpid()] + [start(wait) for _ in range(processes - 1)]
    elif mode == "locks":
        path, locks, dups = arguments[0], int(arguments[1]), int(arguments[2])
        locked = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
        # a byte apart, so that none merge; from the end, as each new one then goes first in the kernel's list
        for offset in range(2 * locks - 2, -1, -2):
            fcntl.lockf(locked, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, offset)
        held = [os.dup(locked) for _ in range(dups)]
        pids = [os.getpid()]
    elif mode == "mounts":
        inode, mounts, dups = map(int, arguments[:3])
        user = arguments[4:] == ["user"]
        if len(arguments) == 5 and not user:
            sys.exit("mounts: the fifth argument can only be \"user\"")
        uid, gid = os.getuid(), os.getgid()
        check(libc.unshare(CLONE_NEWNS | (CLONE_NEWUSER if user else 0)), "unshare")
        if user:
            for name, text in ("setgroups", "deny"), ("uid_map", "0 %d 1" % uid), ("gid_map", "0 %d 1" % gid):
                with open("/proc/self/" + name, "w") as out:
                    out.write(text)
        check(libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "make the mounts private")
        base = next(p for p in ("/mnt", "/media", "/srv", "/opt", "/tmp") if os.path.isdir(p))
        mount_tmpfs("vlbase", base)
        stack, files = base + "/stack", base + "/file"
        os.mkdir(stack)
        os.mkdir(files)
        # each put on the last one's root by descriptor: by path each mount would walk the whole stack
        top = os.open(stack, os.O_PATH)
        for _ in range(mounts):
            context = syscall("fsopen", 430, b"tmpfs", 0)
            syscall("fsconfig", 431, context, 1, b"source", b"vlstack", 0)
            syscall("fsconfig", 431, context, 6, None, None, 0)
            mounted = syscall("fsmount", 432, context, 0, 0)
            syscall("mount a tmpfs on " + stack, 429, mounted, b"", top, b"", 0x44)  # both paths empty
            os.close(context)
            os.close(top)
            top = mounted
        os.close(top)
        mount_tmpfs("vlfile", files)  # last, so that its line ends the mountinfo
        # inode numbers are handed out in order per tmpfs and never again, so workers may use most of them up at once
        first = os.stat(files).st_ino + 1
        workers = min(8, os.cpu_count() or 1)
        share = max(0, inode - first - 1000) // workers
        spend = lambda: [os.close(os.open(files, os.O_WRONLY | os.O_TMPFILE, 0o600)) for _ in range(share)]
        for pid in [start(spend) for _ in range(workers if share else 0)]:
            os.waitpid(pid, 0)
        for number in range(inode):
            held = [os.open("%s/%d" % (files, number), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)]
            if os.fstat(held[0]).st_ino >= inode:
                break
            os.close(held.pop())
        if not held or os.fstat(held[0]).st_ino != inode:
            sys.exit("mounts: no file of inode %d on a fresh tmpfs (its first is %d)" % (inode, first))
        held += [os.dup(held[0]) for _ in range(dups)]
        pids = [os.getpid()]
    else:
        path, opened, outcome = arguments[0], threading.Event(), []

        def hold():
            try:
                check(libc.unshare(CLONE_FILES), "unshare the descriptor table")
                outcome.append(os.open(path, os.O_WRONLY | os.O_APPEND))
            except OSError as error:
                outcome.append(error)
            opened.set()
            wait()
        threading.Thread(target=hold, daemon=True).start()
        opened.wait()
        if isinstance(outcome[0], OSError):
            raise outcome[0]
        pids = [os.getpid()]
    announce(pids)
except (OSError, ValueError) as error:
    sys.exit("%s: %s" % (mode, error))
wait()
