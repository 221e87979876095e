# SilentFolderHolder.py FOLDER INODE READY: a FUSE folder over FOLDER (in this process's mount namespace) whose
# daemon, a child, answers the lookup and opening of FOLDER/cupsd.conf (inode INODE) and holds every request for its
# attributes, each written down on standard output; this process holds the file open for writing. READY gets
# "daemon descriptor" once it does. Each ends on its own after ten minutes.
import ctypes, os, select, struct, sys, time
folder, inode, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
end = time.monotonic() + 600
device = os.open("/dev/fuse", os.O_RDWR)
libc = ctypes.CDLL(None, use_errno=True)
options = "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other" % device
MS_NOSUID, MS_NODEV = 2, 4
if libc.mount(b"vlsilent", folder.encode(), b"fuse.vlsilent", MS_NOSUID | MS_NODEV, options.encode()) != 0:
    sys.exit("mount: " + os.strerror(ctypes.get_errno()))
daemon = os.fork()
if daemon == 0:
    def attr(ino, mode):
        return struct.pack("<6Q10I", ino, 0, 0, 0, 0, 0, 0, 0, 0, mode, 1, 0, 0, 0, 4096, 0)
    def reply(unique, error=0, body=b""):
        os.write(device, struct.pack("<IiQ", 16 + len(body), -error, unique) + body)
    LOOKUP, GETATTR, OPEN, RELEASE, FLUSH, INIT, STATX = 1, 3, 14, 18, 25, 26, 52
    while time.monotonic() < end:
        if not select.select([device], [], [], 1)[0]:
            continue
        request = os.read(device, 1 << 21)
        length, opcode, unique, node = struct.unpack_from("<IIQQ", request)
        body = request[40:length]
        if opcode == INIT:
            minor, readahead = struct.unpack_from("<2I", body, 4)
            reply(unique, body=struct.pack("<4I2H2I2H8I", 7, min(minor, 37), readahead, 0, 0, 0, 65536, *[0] * 11))
        elif opcode == LOOKUP and node == 1 and body.rstrip(b"\0") == b"cupsd.conf":
            reply(unique, body=struct.pack("<4Q2I", 2, 0, 0, 0, 0, 0) + attr(inode, 0o100644))
        elif opcode == GETATTR and node == 1:
            reply(unique, body=struct.pack("<QII", 0, 0, 0) + attr(1, 0o40755))
        elif opcode in (GETATTR, STATX):
            print("held", opcode, flush=True)
        elif opcode == OPEN:
            reply(unique, body=struct.pack("<QIi", 1, 0, 0))
        elif opcode in (RELEASE, FLUSH):
            reply(unique)
        elif opcode == LOOKUP:
            reply(unique, 2)
        elif opcode not in (2, 36, 42):  # FORGET, INTERRUPT, BATCH_FORGET take no answer
            reply(unique, 38)
    sys.exit(0)
os.close(device)
held = os.open(os.path.join(folder, "cupsd.conf"), os.O_WRONLY)
with open(ready + ".part", "w") as out:
    out.write("%d %d\n" % (daemon, held))
os.rename(ready + ".part", ready)
while time.monotonic() < end:
    time.sleep(1)
