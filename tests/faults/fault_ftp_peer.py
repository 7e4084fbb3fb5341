#!/usr/bin/python3
"""An FTP peer on 127.0.0.1 that misbehaves in one chosen way, for fault tests.

Usage: fault_ftp_peer.py MODE FAULTY GAP_MS
  MODE    greet-close      greet, then close the control connection
          silent           accept the connection and never say a word
          trickle-greeting send the greeting one byte every GAP_MS
          trickle-pwd      log in normally, send the PWD reply one byte every GAP_MS
          unsolicited-421  log in normally, then send 421 on its own and close
  FAULTY  how many connections, from the first, get the fault; later ones get a
          plain session (login, PWD, CWD, QUIT), so a next attempt can succeed.
Prints "READY <port>" once it listens; runs until killed.
"""
import socket
import sys
import threading
import time

GREETING = b"220 \r\n"   # six bytes: the trickled greeting stays short
TRICKLED_DIR = b"/trickled dir"


def send_slowly(conn, data, gap):
    for i in range(len(data)):
        conn.sendall(data[i:i + 1])
        time.sleep(gap)


def lines(conn):
    buffer = b""
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            return
        buffer += chunk
        while b"\r\n" in buffer:
            line, buffer = buffer.split(b"\r\n", 1)
            yield line


def session(conn, mode, gap):
    with conn:
        if mode == "silent":
            while conn.recv(4096):
                pass
            return
        if mode == "trickle-greeting":
            send_slowly(conn, GREETING, gap)
        else:
            conn.sendall(GREETING)
        if mode == "greet-close":
            conn.shutdown(socket.SHUT_RDWR)
            return
        for line in lines(conn):
            word = line.split(b" ", 1)[0].upper()
            if word == b"USER":
                conn.sendall(b"331 Password please.\r\n")
            elif word == b"PASS":
                conn.sendall(b"230 Logged in.\r\n")
            elif word == b"PWD":
                reply = b'257 "' + (TRICKLED_DIR if mode == "trickle-pwd" else b"/") + b'" is current.\r\n'
                if mode == "trickle-pwd":
                    send_slowly(conn, reply, gap)
                else:
                    conn.sendall(reply)
                if mode == "unsolicited-421":
                    time.sleep(0.2)
                    conn.sendall(b"421 Service not available, closing control connection.\r\n")
                    conn.shutdown(socket.SHUT_RDWR)
                    return
            elif word == b"CWD":
                conn.sendall(b"250 Okay.\r\n")
            elif word == b"QUIT":
                conn.sendall(b"221 Bye.\r\n")
                return
            else:
                conn.sendall(b"502 Not here.\r\n")


def main():
    mode, faulty, gap = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) / 1000.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("READY %d" % listener.getsockname()[1], flush=True)
    count = 0
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        count += 1
        this_mode = mode if count <= faulty else "plain"
        threading.Thread(target=session, args=(conn, this_mode, gap), daemon=True).start()


if __name__ == "__main__":
    main()
