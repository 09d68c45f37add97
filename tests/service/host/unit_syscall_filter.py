#!/usr/bin/env python3
"""Runs a program under the system calls a systemd unit's SystemCallFilter= lines deny.

  unit_syscall_filter.py UNIT PROGRAM [ARGUMENTS...]

The denied calls are those of the unit's "~" lines (groups expanded by systemd-analyze), less the
calls a later allow line gives back, as systemd merges the lines in order; each fails with EPERM
as SystemCallErrorNumber=EPERM makes it. Only the deny lines are applied: the calls the allow list
leaves out are not. x86-64 only. Used by tests where systemd itself does not run."""
import ctypes
import os
import re
import struct
import subprocess
import sys

UNISTD = "/usr/include/x86_64-linux-gnu/asm/unistd_64.h"


def expand(names):
    calls = set()
    for name in names:
        if not name.startswith("@"):
            calls.add(name)
            continue
        out = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True, capture_output=True,
                             text=True).stdout
        members = [line.strip() for line in out.splitlines()[1:]]
        calls |= expand([m for m in members if m and not m.startswith("#")])
    return calls


def denied_calls(unit_text):
    denied = set()
    for line in unit_text.splitlines():
        if not line.startswith("SystemCallFilter="):
            continue
        value = line.split("=", 1)[1].strip()
        if value.startswith("~"):
            denied |= expand(value[1:].split())
        else:
            denied -= expand(value.split())
    return denied


def numbers():
    table = {}
    with open(UNISTD) as header:
        for match in re.finditer(r"#define __NR_(\w+) (\d+)", header.read()):
            table[match.group(1)] = int(match.group(2))
    return table


def install(denied_numbers):
    # struct seccomp_data: nr at 0, arch at 4.
    ld, jeq, ret = 0x20, 0x15, 0x06
    audit_arch_x86_64, allow, errno_eperm = 0xC000003E, 0x7FFF0000, 0x00050000 | 1
    program = [(ld, 0, 0, 4), (jeq, 1, 0, audit_arch_x86_64), (ret, 0, 0, allow), (ld, 0, 0, 0)]
    for number in sorted(denied_numbers):
        program += [(jeq, 0, 1, number), (ret, 0, 0, errno_eperm)]
    program.append((ret, 0, 0, allow))
    code = b"".join(struct.pack("HBBI", *op) for op in program)
    buffer = ctypes.create_string_buffer(code)

    class Fprog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2
    if libc.prctl(pr_set_no_new_privs, 1, 0, 0, 0) != 0:
        sys.exit("prctl(PR_SET_NO_NEW_PRIVS) failed")
    fprog = Fprog(len(program), ctypes.cast(buffer, ctypes.c_void_p))
    if libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.byref(fprog), 0, 0) != 0:
        sys.exit("prctl(PR_SET_SECCOMP) failed: " + os.strerror(ctypes.get_errno()))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as unit:
        denied = denied_calls(unit.read())
    table = numbers()
    install({table[name] for name in denied if name in table})
    os.execv(sys.argv[2], sys.argv[2:])


main()
