"""What the Python drivers of the end-to-end and install tests share."""
import ctypes
import fcntl
import os
import signal
import socket
import struct
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WITHOUT_CLOCK_RIGHT = os.path.join(ROOT, "scripts", "without-clock-right")

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


def die_with_parent():
    """For subprocesses: end when this script ends, even when it is killed
    (a test time-out), so that nothing it started outlives the test."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(arguments, **options):
    return subprocess.Popen(arguments, preexec_fn=die_with_parent, **options)


def own_network_namespace():
    """Moves this process, and all it starts from now on, into a new network
    namespace whose only interface is loopback, brought up: nothing sent
    from here can leave this machine."""
    if _libc.unshare(CLONE_NEWNET) != 0:
        raise Failure("unshare(CLONE_NEWNET): " + os.strerror(ctypes.get_errno()))
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH14x", b"lo", 0)))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
    interfaces = [name for _, name in socket.if_nameindex()]
    check(interfaces == ["lo"], "the new network namespace has interfaces %r" % interfaces)


def own_mount_namespace():
    """Moves this process into a mount namespace of its own, with nothing
    shared back: mounts made from now on are seen by it and its children
    only."""
    if _libc.unshare(CLONE_NEWNS) != 0:
        raise Failure("unshare(CLONE_NEWNS): " + os.strerror(ctypes.get_errno()))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def write_settings(path, time_host, **more):
    """A settings file naming the time service (and other keys given)."""
    with open(path, "w") as f:
        f.write("time_host = %s\n" % time_host)
        for key, value in more.items():
            f.write("%s = %s\n" % (key, value))
