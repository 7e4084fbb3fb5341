#!/usr/bin/python3
"""An explicit-FTPS peer on 127.0.0.1 whose protected data connections misbehave in one way.

Usage: tls_ftp_peer.py MODE CERT KEY
  MODE  whole                   RETR and LIST send all their data, then the TLS close
                                (close_notify), then 226
        no-close-notify         RETR and LIST send part of their data over TLS, then end the
                                TCP connection without the TLS close, then 226 (a truncation
                                attack, RFC 4217)
        clear-before-handshake  the data connection first carries INJECTED-IN-CLEAR| in clear
                                text, then the handshake and the data as usual
RETR announces "(100000 bytes)" in its 150 reply; the file is 100000 bytes of a pattern.
Passive mode only (PASV, EPSV). Prints "READY <port>" once it listens; runs until killed.
"""
import socket
import ssl
import sys
import threading

SIZE = 100000
PATTERN = bytes((i * 7 + 3) % 251 for i in range(SIZE))
LISTING = b"-rw-r--r-- 1 ftp ftp 100 Mar 5 14:07 file.txt\r\n" * 2000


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


def send_data(listener, context, mode, payload, control, preliminary):
    listener.settimeout(10)
    raw, _ = listener.accept()
    listener.close()
    if mode == "clear-before-handshake":
        raw.sendall(b"INJECTED-IN-CLEAR|")
    control.sendall(preliminary)
    try:
        data = context.wrap_socket(raw, server_side=True)
        if mode == "no-close-notify":
            data.sendall(payload[:1000])
            # The TCP connection ends under the TLS layer: no close_notify.
            data.close()
        else:
            data.sendall(payload)
            data = data.unwrap()
            data.close()
    except (OSError, ssl.SSLError):
        raw.close()
        control.sendall(b"426 Data connection broken.\r\n")
        return
    control.sendall(b"226 Transfer complete.\r\n")


def session(conn, mode, context):
    listener = None
    control = conn
    conn.sendall(b"220 TLS peer ready.\r\n")
    reader = lines(control)
    for line in reader:
        word = line.split(b" ", 1)[0].upper()
        if word == b"FEAT":
            control.sendall(b"211-Features:\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n UTF8\r\n211 End\r\n")
        elif word == b"AUTH":
            control.sendall(b"234 Proceed with negotiation.\r\n")
            control = context.wrap_socket(control, server_side=True)
            reader = lines(control)
            break
        else:
            control.sendall(b"530 Please login with USER and PASS.\r\n")
    for line in reader:
        word = line.split(b" ", 1)[0].upper()
        if word in (b"PBSZ", b"PROT", b"TYPE", b"OPTS"):
            control.sendall(b"200 Okay.\r\n")
        elif word == b"USER":
            control.sendall(b"331 Password please.\r\n")
        elif word == b"PASS":
            control.sendall(b"230 Logged in.\r\n")
        elif word == b"FEAT":
            control.sendall(b"211-Features:\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n UTF8\r\n211 End\r\n")
        elif word == b"PWD":
            control.sendall(b'257 "/" is current.\r\n')
        elif word in (b"PASV", b"EPSV"):
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            if word == b"PASV":
                control.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port // 256, port % 256))
            else:
                control.sendall(b"229 Entering Extended Passive Mode (|||%d|)\r\n" % port)
        elif word in (b"RETR", b"LIST") and listener is not None:
            payload = PATTERN if word == b"RETR" else LISTING
            preliminary = (b"150 Opening BINARY mode data connection (%d bytes).\r\n" % SIZE
                           if word == b"RETR" else b"150 Here comes the directory listing.\r\n")
            send_data(listener, context, mode, payload, control, preliminary)
            listener = None
        elif word == b"QUIT":
            control.sendall(b"221 Bye.\r\n")
            break
        else:
            control.sendall(b"502 Not here.\r\n")
    control.close()


def main():
    mode, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("READY %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=session, args=(conn, mode, context), daemon=True).start()


if __name__ == "__main__":
    main()
