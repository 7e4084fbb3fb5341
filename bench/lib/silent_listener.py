#!/usr/bin/python3
"""A TCP listener on 127.0.0.1 that accepts connections and never says a word.

Usage: silent_listener.py PORTFILE MAX_SECONDS
Listens on a free port, writes it to PORTFILE once listening, keeps every accepted
connection open without sending, and exits after MAX_SECONDS in any case.
"""
import os
import select
import socket
import sys
import time


def main():
    port_file, max_seconds = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + max_seconds
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    with open(port_file + ".tmp", "w") as handle:
        handle.write("%d\n" % server.getsockname()[1])
    os.replace(port_file + ".tmp", port_file)
    peers = []
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return 0
        readable, _, _ = select.select([server] + peers, [], [], left)
        for sock in readable:
            if sock is server:
                peer, _ = server.accept()
                peers.append(peer)
            elif not sock.recv(4096):
                # The client went away: forget it, still without a word.
                peers.remove(sock)
                sock.close()


if __name__ == "__main__":
    sys.exit(main())
