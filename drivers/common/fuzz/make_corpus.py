#!/usr/bin/env python3
"""Writes the seed corpus of the header views' fuzz target: each file is one received frame (an IGMP
report, an echo request of odd length, ARP, a UDP datagram, BOOTP requests and replies with and without
options, and frames that lie about their lengths). Run it from this folder; it replaces the corpus."""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
HOST = bytes.fromhex("001122334455")
PEER = bytes.fromhex("000cde010203")
HOST_IP = bytes([192, 168, 2, 1])
PEER_IP = bytes([192, 168, 2, 20])
COOKIE = bytes.fromhex("63825363")


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def ip(protocol, payload, src=PEER_IP, dst=HOST_IP, options=b"", ttl=64, flags=0, dst_mac=HOST):
    ihl = 5 + len(options) // 4
    header = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, 4 * ihl + len(payload), 1, flags, ttl, protocol, 0,
                         src, dst) + options
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return dst_mac + PEER + b"\x08\x00" + header + payload


def udp(src_port, dst_port, payload, **kwargs):
    return ip(17, struct.pack("!HHHH", src_port, dst_port, 8 + len(payload), 0) + payload, **kwargs)


def bootp(op, options=None, size=300):
    body = bytearray(size)
    body[0:4] = bytes([op, 1, 6, 0])
    body[28:34] = PEER
    if options is not None:
        body[236:240] = COOKIE
        body[240:240 + len(options)] = options
    ports = (68, 67) if op == 1 else (67, 68)
    return udp(*ports, bytes(body), src=bytes(4), dst=b"\xff" * 4, dst_mac=b"\xff" * 6)


def arp(operation):
    body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, operation) + PEER + PEER_IP + HOST + HOST_IP
    return HOST + PEER + b"\x08\x06" + body


def main():
    echo = bytes([8, 0, 0, 0, 0x12, 0x34, 0, 1]) + b"abc"
    igmp = bytes([0x16, 0, 0, 0, 224, 64, 2, 3])
    igmp = igmp[:2] + struct.pack("!H", checksum(igmp)) + igmp[4:]
    options = bytes([53, 1, 2, 1, 4, 255, 255, 255, 0, 255])
    frames = {
        "igmp_report": ip(2, igmp, options=bytes.fromhex("94040000"), ttl=1),
        "echo_request_odd": ip(1, echo),
        "arp_reply": arp(2),
        "arp_request_padded": arp(1) + bytes(18),
        "udp_datagram": udp(20202, 5000, bytes(range(16))),
        "bootp_request": bootp(1, options=b"\xff"),
        "bootp_reply_options": bootp(2, options=options),
        "bootp_option_cut": bootp(2, options=bytes([53, 1, 2, 1, 4, 255, 255]), size=247),
        "bootp_no_cookie": bootp(1),
        "forged_total_length": (lambda f: f[:16] + b"\x05\xdc" + f[18:])(udp(1, 2, bytes(8))),
        "forged_udp_length": (lambda f: f[:38] + b"\x01\x00" + f[40:])(udp(1, 2, bytes(8))),
        "forged_ihl": (lambda f: f[:14] + b"\x4f" + f[15:])(udp(1, 2, bytes(8))),
        "fragment": udp(1, 2, bytes(8), flags=0x2000),
        "short_arp": arp(2)[:41],
        "arp_header_cut": arp(2)[:18],
    }
    os.makedirs(CORPUS, exist_ok=True)
    for name in os.listdir(CORPUS):
        os.remove(os.path.join(CORPUS, name))
    for name, frame in frames.items():
        with open(os.path.join(CORPUS, name), "wb") as out:
            out.write(frame)


if __name__ == "__main__":
    main()
