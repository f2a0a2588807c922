#!/usr/bin/env python3
"""Adds addresses over raw rtnetlink, for benchmark set-up where zn cannot add them.

Reads lines "IFNAME ADDRESS/PREFIXLEN" from standard input. IPv6 addresses get
IFA_F_NODAD (usable at once) and IFA_F_NOPREFIXROUTE, as bench/run asks zn for.
Requests go out in groups and every acknowledgement is checked; the first kernel
error ends the run with status 1.
"""
import errno
import ipaddress
import socket
import struct
import sys

RTM_NEWADDR = 20
NLM_F_REQUEST, NLM_F_ACK, NLM_F_EXCL, NLM_F_CREATE = 0x1, 0x4, 0x200, 0x400
NLMSG_ERROR = 2
IFA_ADDRESS, IFA_LOCAL, IFA_FLAGS = 1, 2, 8
IFA_F_NODAD, IFA_F_NOPREFIXROUTE = 0x02, 0x200
GROUP = 64


def attr(kind, payload):
    length = 4 + len(payload)
    return struct.pack("=HH", length, kind) + payload + b"\0" * ((4 - length % 4) % 4)


def request(seq, ifindex, iface):
    family = socket.AF_INET if iface.version == 4 else socket.AF_INET6
    body = struct.pack("=BBBBI", family, iface.network.prefixlen, 0, 0, ifindex)
    raw = iface.ip.packed
    body += attr(IFA_LOCAL, raw) + attr(IFA_ADDRESS, raw)
    if family == socket.AF_INET6:
        body += attr(IFA_FLAGS, struct.pack("=I", IFA_F_NODAD | IFA_F_NOPREFIXROUTE))
    flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL
    return struct.pack("=IHHII", 16 + len(body), RTM_NEWADDR, flags, seq, 0) + body


def wait_acks(sock, pending):
    while pending:
        data = sock.recv(65536)
        off = 0
        while off + 16 <= len(data):
            length, kind, _, seq, _ = struct.unpack_from("=IHHII", data, off)
            if length < 16 or off + length > len(data):
                sys.exit("nl_addr: malformed answer from the kernel")
            if kind == NLMSG_ERROR and length >= 20:
                (err,) = struct.unpack_from("=i", data, off + 16)
                if err:
                    what = pending.get(seq, "?")
                    sys.exit(f"nl_addr: {what}: {errno.errorcode.get(-err, err)}")
                pending.pop(seq, None)
            off += (length + 3) & ~3


def main():
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
    sock.bind((0, 0))
    indexes = {}
    pending = {}
    seq = 0
    for line in sys.stdin:
        words = line.split()
        if len(words) != 2:
            continue
        name, text = words
        if name not in indexes:
            indexes[name] = socket.if_nametoindex(name)
        seq += 1
        sock.send(request(seq, indexes[name], ipaddress.ip_interface(text)))
        pending[seq] = line.strip()
        if len(pending) >= GROUP:
            wait_acks(sock, pending)
    wait_acks(sock, pending)


if __name__ == "__main__":
    main()
