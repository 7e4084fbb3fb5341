#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target from tests/data/ftp-corpus and a few
hand-made inputs. Run from anywhere; rewrites fuzz/corpus/ (the regressions are kept)."""

import hashlib
import pathlib
import re
import shutil

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent / "tests" / "data" / "ftp-corpus"
CORPUS = HERE / "corpus"


def rows(name):
    for line in (DATA / name).read_text(encoding="utf-8").splitlines():
        if line.strip():
            source, kind, text = line.split("\t", 2)
            yield kind, text


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")[:40]


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    digest = hashlib.sha1(data).hexdigest()[:8]
    (folder / f"{name}-{digest}").write_bytes(data)


def main():
    if CORPUS.exists():
        shutil.rmtree(CORPUS)

    replies = [(kind, text.replace("\\r\\n", "\r\n")) for kind, text in rows("replies.tsv")]
    # The reply reader's first byte picks how the rest is cut: 0 is a byte at a time,
    # n cuts pieces of 1 to (n & 31) + 1 bytes.
    patterns = [0x00, 0x03, 0x1F, 0x47, 0xB5]
    for i, (kind, text) in enumerate(replies):
        write("ftp_reply_reader", slug(kind), bytes([patterns[i % len(patterns)]]) + text.encode("utf-8"))
        write("ftp_reply_fields", slug(kind), text)
    # Replies run together, as a slow reader finds them, and a multi-line reply cut short.
    stream = "".join(text for _, text in replies)
    write("ftp_reply_reader", "all-replies", b"\x05" + stream.encode("utf-8"))
    write("ftp_reply_reader", "bare-lf", b"\x02" + b"220-a\n220-b\n220 c\n150 go\n226 done\n")
    write("ftp_reply_reader", "unfinished-multi", b"\x09" + b"230-Welcome\r\n230-still\r\n")
    write("ftp_reply_reader", "short-lines", b"\x01" + b"\n1\r\n12\n123\n123-\n123\n")
    write("ftp_reply_fields", "pasv-above-255", "227 Entering Passive Mode (1000,2,3,4,5,6)\r\n")
    write("ftp_reply_fields", "pasv-leading-zeros", "227 =192,168,000,010,004,001\r\n")
    write("ftp_reply_fields", "pwd-unclosed", "257 \"/no/end\r\n")
    write("ftp_reply_fields", "size-213", "213 1730017\r\n")
    write("ftp_reply_fields", "size-213-huge", "213 99999999999999999999\r\n")
    write("ftp_reply_fields", "retr-150-size",
          "150 Opening BINARY mode data connection for a.bin (1000000 bytes).\r\n")
    write("ftp_reply_fields", "feat-auth-tls", "211-Features:\r\n AUTH TLS;SSL\r\n PBSZ\r\n UTF8\r\n211 End\r\n")
    write("ftp_reply_reader", "abort-during-transfer",
          b"\x03" + b"150 Here it comes.\r\n211-x\r\n426 inside\r\n211 End\r\n426 Gone.\r\n")
    write("ftp_reply_reader", "nul-after-code", b"\x00" + b"230-Welcome\r\n230\x00\x00\r\n230 ok\r\n")
    write("deployment_file", "overrides",
          "[upload]\nhost=127.0.0.1\nport=2121\npassword=a-long-secret-value\nencoding=GBK\ntimeout=120\n")
    write("deployment_file", "quoted-comma", "[service]\nbase_url=\"http://x/a,b\"\n[upload]\nuser=a,b\n")
    write("deployment_file", "not-a-number", "[upload]\nport=twenty-one\ntimeout=\n")
    write("deployment_file", "broken-ini", "[upload\nhost\n=\n\x00\xff\n")

    lines = [(kind, text) for kind, text in rows("listing_lines.tsv")]
    for kind, text in lines:
        write("ftp_listing", slug(kind), text + "\r\n")
    families = {}
    for kind, text in lines:
        families.setdefault(kind.split("+")[0].split("(")[0], []).append(text)
    for family, texts in families.items():
        write("ftp_listing", f"all-{family}", "\n".join(texts) + "\n")
    write("ftp_listing", "mixed", "\r\n".join(text for _, text in lines) + "\r\n")
    write("ftp_listing", "latin1-name",
          b"-rw-r--r--   1 ftp ftp 1024 Mar  5 14:07 caf\xe9 r\xe9sum\xe9.txt\r\n")
    write("ftp_listing", "blank-and-total", "\r\ntotal 12\r\n   \r\n")

    service = {
        "request": "如何学习C++|abc123def|x|5|y|z|42",
        "request-url-chars": "title & more|a&b=c#d%20e+f g/../h|x|12|y|z| 7.5 ",
        "no-request": "暂无下载请求",
        "six-fields": "t|l|x|3|y|z",
        "id-not-a-number": "t|l|x|3|y|z|abc",
        "id-overflows": "t|l|x|3|y|z|1e400",
        "extra-fields": "t|l|x|3|y|z|9|more|fields",
        "empty-fields": "||||||0",
        "line-breaks": "t\r\nx|l\nk|x|3|y|z|1",
    }
    for name, text in service.items():
        write("service_reply", name, text)


if __name__ == "__main__":
    main()
