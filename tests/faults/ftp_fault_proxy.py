#!/usr/bin/python3
"""A fault proxy on 127.0.0.1 between an FTP client and a real FTP server on loopback.

Usage: ftp_fault_proxy.py SERVER_PORT SEED [cover]
Relays every control connection to 127.0.0.1:SERVER_PORT unchanged, except that the
server's 227 and 229 replies name a port of the proxy's own, so that every passive data
connection passes through it. Each data connection gets a fault drawn from SEED and its
number (the n-th data connection gets the same fault in every run with the same seed):
  none   relayed as it is
  cut    after a random number of bytes: the server's side ends with a FIN (it sees a
         clean end), the client's with a reset, as a middlebox that gives up does
  stall  a pause of up to 0.8 s at a random point, then the rest
  slow   the rest in small pieces with short pauses
With "cover" the kinds are not drawn but taken in turn, each for two data connections in a
row (an upload and a download when the client alternates), in the first 256 KiB:
  1, 2 none; 3, 4 cut; 5, 6 stall; 7, 8 slow; then again.
Each data connection's fault is printed on stdout as "FAULT <n> <kind> <offset>".
Prints "READY <port>" once it listens; runs until killed.
"""
import random
import re
import socket
import struct
import sys
import threading
import time

LOOPBACK = "127.0.0.1"
lock = threading.Lock()
counter = [0]


def say(text):
    with lock:
        print(text, flush=True)


def reset(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
    except OSError:
        pass


KINDS = ["none", "cut", "stall", "slow"]
cover = False


def draw_fault(seed):
    with lock:
        counter[0] += 1
        number = counter[0]
    rng = random.Random("%s-%d" % (seed, number))
    roll = rng.random()
    offset = rng.randrange(0, (256 if cover else 768) * 1024)
    if cover:
        kind = KINDS[(number - 1) // 2 % len(KINDS)]
    elif roll < 0.45:
        kind = "cut"
    elif roll < 0.50:
        kind = "stall"
    elif roll < 0.65:
        kind = "slow"
    else:
        kind = "none"
    say("FAULT %d %s %d" % (number, kind, offset))
    return kind, offset, rng


class DataRelay:
    def __init__(self, client, server_port, seed):
        self.client = client
        self.server = socket.create_connection((LOOPBACK, server_port), timeout=10)
        self.server.settimeout(None)
        self.client.settimeout(None)
        self.kind, self.offset, self.rng = draw_fault(seed)
        self.moved = 0
        self.cut = False
        self.guard = threading.Lock()

    def run(self):
        up = threading.Thread(target=self.pump, args=(self.client, self.server), daemon=True)
        down = threading.Thread(target=self.pump, args=(self.server, self.client), daemon=True)
        up.start()
        down.start()
        up.join()
        down.join()
        for sock in (self.client, self.server):
            try:
                sock.close()
            except OSError:
                pass

    def pump(self, source, sink):
        while True:
            try:
                chunk = source.recv(65536)
            except OSError:
                chunk = b""
            with self.guard:
                if self.cut:
                    return
            if not chunk:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            if not self.forward(chunk, sink):
                return

    def forward(self, chunk, sink):
        with self.guard:
            start = self.moved
            self.moved += len(chunk)
        if self.kind == "cut" and start + len(chunk) > self.offset:
            keep = max(0, self.offset - start)
            try:
                sink.sendall(chunk[:keep])
            except OSError:
                pass
            with self.guard:
                if self.cut:
                    return False
                self.cut = True
            # The server sees a clean end, the client a reset.
            try:
                self.server.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            reset(self.client)
            return False
        if self.kind == "stall" and start <= self.offset < start + len(chunk):
            time.sleep(self.rng.uniform(0.1, 0.8))
        if self.kind == "slow":
            for i in range(0, len(chunk), 8192):
                try:
                    sink.sendall(chunk[i:i + 8192])
                except OSError:
                    return False
                time.sleep(0.001)
            return True
        try:
            sink.sendall(chunk)
        except OSError:
            return False
        return True


def open_data_port(server_port, seed):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((LOOPBACK, 0))
    listener.listen(1)
    listener.settimeout(20)

    def serve():
        try:
            client, _ = listener.accept()
        except OSError:
            return
        finally:
            listener.close()
        try:
            relay = DataRelay(client, server_port, seed)
        except OSError:
            reset(client)
            return
        relay.run()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


PASV = re.compile(rb"^227 (.*?)(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)(.*)$", re.S)
EPSV = re.compile(rb"^229 (.*?)\(\|\|\|(\d+)\|\)(.*)$", re.S)


def rewrite(line, seed):
    match = PASV.match(line)
    if match:
        real = int(match.group(6)) * 256 + int(match.group(7))
        port = open_data_port(real, seed)
        return b"227 %s127,0,0,1,%d,%d%s" % (match.group(1), port // 256, port % 256, match.group(8))
    match = EPSV.match(line)
    if match:
        port = open_data_port(int(match.group(2)), seed)
        return b"229 %s(|||%d|)%s" % (match.group(1), port, match.group(3))
    return line


def control(client, server_port, seed):
    try:
        server = socket.create_connection((LOOPBACK, server_port), timeout=10)
    except OSError:
        client.close()
        return
    server.settimeout(None)

    def upstream():
        try:
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                server.sendall(chunk)
        except OSError:
            pass
        try:
            server.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threading.Thread(target=upstream, daemon=True).start()
    buffer = b""
    try:
        while True:
            chunk = server.recv(65536)
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                client.sendall(rewrite(line + b"\n", seed))
    except OSError:
        pass
    try:
        client.sendall(buffer)
        client.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    client.close()
    server.close()


def main():
    global cover
    server_port, seed = int(sys.argv[1]), sys.argv[2]
    cover = sys.argv[3:] == ["cover"]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, 0))
    listener.listen(16)
    print("READY %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=control, args=(client, server_port, seed), daemon=True).start()


if __name__ == "__main__":
    main()
