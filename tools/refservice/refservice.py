#!/usr/bin/python3
"""Local reference service for the demo and the tests.

Serves the help service's pages under /wenku on 127.0.0.1 and, unless --no-ftp,
an FTP upload server (pyftpdlib) with the deployment's upload account. Every call
it receives is appended to STATE/calls.jsonl so tests can read what arrived.

Standard library plus pyftpdlib only; run it with /usr/bin/python3.
"""

import argparse
import html
import json
import logging
import os
import queue
import re
import signal
import socket
import stat
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FTP_USER = "tovaliwenku_huzhu_up"
# Same default as the deployment; an override comes from the environment, never the command line.
FTP_DEFAULT_PASSWORD = "Hb8%qz(4mN2t6w0j"
HOST = "127.0.0.1"


class State:
    """Requests, the call log and the test knobs; shared by the HTTP and FTP threads."""

    def __init__(self, state_dir, encoding="utf-8"):
        self.lock = threading.Lock()
        self.calls_path = os.path.join(state_dir, "calls.jsonl")
        # How the service takes the bytes of its query values and form posts, and writes its pages.
        self.encoding = encoding
        self.requests = []
        self.next_id = 1
        self.next_get_body = None
        self.get_delay_ms = 0
        self.pages = {}   # path -> (content type, body), set by the tests
        self.faults = {}  # path -> {"drop": n, "delay_ms": m}
        open(self.calls_path, "a", encoding="utf-8").close()

    def record(self, entry):
        entry = dict(t=time.time(), **entry)
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock:
            with open(self.calls_path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()

    def read_calls(self):
        with self.lock:
            with open(self.calls_path, "r", encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]

    def add_request(self, title, link, price):
        with self.lock:
            rid = self.next_id
            self.next_id += 1
            self.requests.append(dict(id=rid, title=title, link=link, price=price, done=False))
            return rid

    def oldest_pending(self):
        with self.lock:
            for r in self.requests:
                if not r["done"]:
                    return dict(r)
            return None

    def mark_done(self, down_id):
        with self.lock:
            for r in self.requests:
                if r["id"] == down_id:
                    r["done"] = True
                    return True
            return False

    def snapshot(self):
        with self.lock:
            return [dict(r) for r in self.requests]

    def take_next_get_body(self):
        with self.lock:
            body, self.next_get_body = self.next_get_body, None
            return body

    def take_fault(self, path):
        """(drop this call?, delay in ms, error status or 0) for a call to path."""
        with self.lock:
            fault = self.faults.get(path)
            if not fault:
                return False, 0, 0
            if fault.get("drop", 0) > 0:
                fault["drop"] -= 1
                return True, 0, 0
            if fault.get("error_count", 0) > 0:
                fault["error_count"] -= 1
                return False, fault.get("delay_ms", 0), fault.get("error_status", 500)
            return False, fault.get("delay_ms", 0), 0

    def reset(self):
        with self.lock:
            self.requests = []
            self.next_id = 1
            self.next_get_body = None
            self.get_delay_ms = 0
            self.pages = {}
            self.faults = {}
            open(self.calls_path, "w", encoding="utf-8").close()


def page(title, body_html, encoding="utf-8"):
    # A character the encoding cannot hold goes as a character reference.
    return ("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"%s\">"
            "<title>%s</title></head><body>%s</body></html>\n"
            % (encoding, html.escape(title), body_html)).encode(encoding, "xmlcharrefreplace")


INDEX_CSS = """
*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{font:13px "WenQuanYi Micro Hei","Microsoft YaHei",SimSun,sans-serif;color:#223;
 background:#f5fff4;display:flex;gap:10px;padding:8px 10px;overflow:hidden}
form{flex:0 0 270px;background:#fff;border:1px solid #9c9;border-radius:6px;padding:8px 10px}
h1{font-size:14px;margin:0 0 6px;color:#095400}
label{display:block;margin:5px 0 2px;color:#444}
input[type=text]{width:100%;padding:4px 6px;border:1px solid #aaa;border-radius:3px;font:inherit}
button{margin-top:8px;width:100%;padding:5px;border:0;border-radius:4px;background:#137008;
 color:#fff;font:inherit;font-weight:bold;cursor:pointer}
button:hover{background:#0b5a02}
.msg{margin-top:6px;color:#c00;min-height:1em}
.ok{color:#137008}
section{flex:1;min-width:0;background:#fff;border:1px solid #9c9;border-radius:6px;
 padding:8px 10px;display:flex;flex-direction:column}
.queue{overflow-y:auto;flex:1}
table{width:100%;border-collapse:collapse;table-layout:fixed}
th,td{text-align:left;padding:3px 4px;border-bottom:1px solid #e3eee2;white-space:nowrap;
 overflow:hidden;text-overflow:ellipsis}
col.n{width:34px}col.p{width:48px}col.s{width:60px}
.hint{margin-top:4px;color:#888;font-size:12px;line-height:1.4}
th{color:#095400;font-weight:normal;background:#eef8ec;position:sticky;top:0}
.done{color:#999}
.empty{color:#888;padding:10px 0}
"""


def clean_field(text):
    # "|" separates the reply's fields and a line break would end the record.
    return " ".join(text.replace("|", "｜").split())


def wenku_id(text):
    """A pasted document address becomes its id; an id stays as it is."""
    text = text.strip()
    m = re.search(r"/view/([^/?#.]+)", text)
    if m:
        return m.group(1)
    return text


class Handler(BaseHTTPRequestHandler):
    server_version = "TovaliRef/1.0"
    protocol_version = "HTTP/1.0"

    # -- plumbing ---------------------------------------------------------

    @property
    def state(self):
        return self.server.state

    def log_message(self, fmt, *args):  # quiet: the call log is calls.jsonl
        pass

    def split_path(self):
        path, _, raw_query = self.path.partition("?")
        return path, raw_query

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body, content_type=None, headers=None):
        if content_type is None:
            content_type = "text/html; charset=%s" % self.state.encoding
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        # The client asks with the same URL within one second; it must reach us every time.
        self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, obj, status=200):
        self.send(status, json.dumps(obj, ensure_ascii=False).encode("utf-8"),
                  "application/json; charset=utf-8")

    def page(self, title, body_html):
        return page(title, body_html, self.state.encoding)

    def record(self, path, raw_query, extra=None):
        params = urllib.parse.parse_qsl(raw_query, keep_blank_values=True,
                                        encoding=self.state.encoding, errors="replace")
        entry = {"method": self.command, "path": path, "raw_query": raw_query,
                 "query": dict(params), "params": [list(p) for p in params],
                 # What a browser says of itself, and the cookies it sends.
                 "headers": {name: self.headers.get(name, "")
                             for name in ("User-Agent", "Accept-Language", "Cookie")}}
        if extra:
            entry.update(extra)
        self.state.record(entry)
        return dict(params)

    # -- dispatch ---------------------------------------------------------

    def do_GET(self):
        self.dispatch()

    def do_HEAD(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def dispatch(self):
        path, raw_query = self.split_path()
        try:
            if path.startswith("/_test/"):
                self.test_control(path, raw_query)
                return
            drop, delay, error_status = self.state.take_fault(path)
            if drop:
                # The call reached us and no answer goes back: the connection just closes.
                self.state.record({"dropped": path, "raw_query": raw_query})
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if delay > 0:
                time.sleep(delay / 1000.0)
            if error_status:
                # Reached and recorded, answered with an error page.
                self.record(path, raw_query, {"error_status": error_status})
                self.send(error_status, self.page("error", "<div>服务器错误</div>"))
                return
            if path == "/favicon.ico":
                # Recorded like any call: the service sees it.
                self.record(path, raw_query)
                self.send(404, b"")
                return
            with self.state.lock:
                test_page = self.state.pages.get(path)
            if test_page is not None and self.command in ("GET", "HEAD"):
                self.record(path, raw_query)
                self.send(200, test_page[1], test_page[0])
                return
            routes = {
                ("GET", "/wenku/down/nuvexsoft_index.html"): self.index_page,
                ("POST", "/wenku/down/place"): self.place,
                ("GET", "/wenku/up/user_get.php"): self.user_get,
                ("GET", "/wenku/up/user_click_down.php"): self.user_click_down,
                ("GET", "/wenku/up/user_up.php"): self.user_up,
            }
            method = "GET" if self.command == "HEAD" else self.command
            handler = routes.get((method, path))
            if handler is None and method == "GET" and (path.startswith("/view/")
                                                         or path.startswith("/maker")):
                handler = self.plain_page
            if handler is None:
                self.record(path, raw_query)
                self.send(404, self.page("404", "<div>没有这个页面</div>"))
                return
            handler(path, raw_query)
        except (BrokenPipeError, ConnectionResetError):
            pass

    # -- service pages ----------------------------------------------------

    def index_page(self, path, raw_query, message="", ok=False):
        self.record(path, raw_query)
        self.send(200, self.render_index(raw_query, message, ok))

    def render_index(self, raw_query, message, ok):
        rows = []
        for r in self.state.snapshot():
            rows.append("<tr class=\"%s\"><td>%d</td><td title=\"%s\">%s</td>"
                        "<td>%s</td><td>%s</td></tr>" % (
                            "done" if r["done"] else "", r["id"],
                            html.escape(r["title"] + "（" + r["link"] + "）"), html.escape(r["title"]),
                            html.escape(r["price"]), "已上传" if r["done"] else "等待帮助"))
        queue = ("<table><colgroup><col class=\"n\"><col><col class=\"p\"><col class=\"s\">"
                 "</colgroup><tr><th>编号</th><th>标题</th><th>财富值</th><th>状态</th></tr>"
                 + "".join(rows) + "</table>") if rows else "<p class=\"empty\">暂无下载请求</p>"
        form = (
            "<form method=\"post\" action=\"/wenku/down/place\">"
            "<h1>发布下载请求</h1>"
            "<input type=\"hidden\" name=\"q\" value=\"%s\">"
            "<label for=\"link\">百度文库文档链接或编号</label>"
            "<input type=\"text\" id=\"link\" name=\"link\" required "
            "placeholder=\"https://wenku.baidu.com/view/….html\">"
            "<label for=\"title\">文档标题</label>"
            "<input type=\"text\" id=\"title\" name=\"title\" required>"
            "<label for=\"price\">财富值</label>"
            "<input type=\"text\" id=\"price\" name=\"price\" required inputmode=\"numeric\" "
            "pattern=\"[0-9]{1,5}\" value=\"5\">"
            "<button type=\"submit\">提交请求</button>"
            "<div class=\"msg%s\">%s</div>"
            "<div class=\"hint\">参与互助的网友会用自己的账号帮你下载，上传后这里显示“已上传”。</div></form>"
            % (html.escape(raw_query), " ok" if ok else "", html.escape(message)))
        body = ("<style>%s</style>%s<section><h1>等待帮助的请求</h1><div class=\"queue\">%s</div>"
                "</section>" % (INDEX_CSS, form, queue))
        return self.page("我想下载百度文库文档", body)

    def place(self, path, raw_query):
        body = self.read_body().decode("ascii", "replace")
        form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True,
                                           encoding=self.state.encoding, errors="replace"))
        self.record(path, raw_query, {"form": form})
        title = clean_field(form.get("title", ""))
        link = clean_field(wenku_id(form.get("link", "")))
        price = form.get("price", "").strip()
        back = urllib.parse.urlencode(urllib.parse.parse_qsl(form.get("q", ""),
                                                             keep_blank_values=True))
        problem = ""
        if not title or not link:
            problem = "请填写文档链接和标题"
        elif not re.fullmatch(r"[A-Za-z0-9_-]{1,64}", link):
            problem = "文档链接看不懂，请粘贴百度文库文档的地址"
        elif not re.fullmatch(r"[0-9]{1,5}", price):
            problem = "财富值请填数字"
        if problem:
            self.send(200, self.render_index(back, problem, False))
            return
        self.state.add_request(title, link, price)
        self.send(303, b"", headers={"Location": "/wenku/down/nuvexsoft_index.html?" + back})

    def user_get(self, path, raw_query):
        self.record(path, raw_query)
        delay = self.state.get_delay_ms
        if delay > 0:
            time.sleep(delay / 1000.0)
        body = self.state.take_next_get_body()
        if body is None:
            r = self.state.oldest_pending()
            if r is None:
                first = "暂无下载请求"
            else:
                first = "|".join([r["title"], r["link"], "0", r["price"], "0", "0", str(r["id"])])
            body = self.page("user_get", "<div>%s</div><div class=\"foot\">Tovali文库互助下载 | 本地参考服务</div>"
                             % html.escape(first, quote=False))
            content_type = None
        else:
            body, content_type = body
        self.send(200, body, content_type)

    def user_click_down(self, path, raw_query):
        self.record(path, raw_query)
        self.send(200, self.page("user_click_down", "<div>ok</div>"))

    def user_up(self, path, raw_query):
        query = self.record(path, raw_query)
        try:
            down_id = int(float(query.get("down_id", "")))
        except ValueError:
            down_id = None
        done = down_id is not None and self.state.mark_done(down_id)
        self.send(200, self.page("user_up", "<div>%s</div>" % ("ok" if done else "no such request")))

    def plain_page(self, path, raw_query):
        self.record(path, raw_query)
        name = path.rsplit("/", 1)[-1]
        self.send(200, self.page(name, "<div>本地参考服务的示例页面：%s</div>" % html.escape(path)))

    # -- test control -----------------------------------------------------

    def test_control(self, path, raw_test_query=""):
        body = self.read_body() if self.command == "POST" else b""
        if self.command == "POST" and path == "/_test/requests":
            data = json.loads(body.decode("utf-8") or "{}")
            rid = self.state.add_request(str(data.get("title", "")), str(data.get("link", "")),
                                         str(data.get("price", "")))
            self.send_json({"id": rid})
        elif self.command == "GET" and path == "/_test/requests":
            self.send_json(self.state.snapshot())
        elif self.command == "POST" and path == "/_test/next_get_body":
            # Served with the content type it was posted with, byte for byte.
            content_type = self.headers.get("Content-Type") or "text/html; charset=utf-8"
            with self.state.lock:
                self.state.next_get_body = (body, content_type)
            self.send_json({})
        elif self.command == "POST" and path == "/_test/page":
            query = dict(urllib.parse.parse_qsl(raw_test_query))
            target = query.get("path", "")
            if not target.startswith("/") or target.startswith("/_test/"):
                self.send_json({"error": "path must start with / and not be a control call"}, 400)
                return
            content_type = self.headers.get("Content-Type") or "text/html; charset=utf-8"
            with self.state.lock:
                self.state.pages[target] = (content_type, body)
            self.send_json({})
        elif self.command == "POST" and path == "/_test/fault":
            data = json.loads(body.decode("utf-8") or "{}")
            with self.state.lock:
                self.state.faults[str(data.get("path", ""))] = {
                    "drop": max(0, int(data.get("drop", 0))),
                    "delay_ms": max(0, int(data.get("delay_ms", 0))),
                    "error_count": max(0, int(data.get("error_count", 0))),
                    "error_status": int(data.get("error_status", 500))}
            self.send_json({})
        elif self.command == "POST" and path == "/_test/delay_get":
            data = json.loads(body.decode("utf-8") or "{}")
            self.state.get_delay_ms = max(0, int(data.get("ms", 0)))
            self.send_json({})
        elif self.command == "GET" and path == "/_test/calls":
            self.send_json(self.state.read_calls())
        elif self.command == "POST" and path == "/_test/ftp":
            ftp = self.server.ftp
            if ftp is None:
                self.send_json({"error": "started without FTP"}, 409)
                return
            data = json.loads(body.decode("utf-8") or "{}")
            error = ftp.set_listening(bool(data.get("listening", True)))
            if error:
                self.send_json({"error": error}, 409)
            else:
                self.send_json({"listening": ftp.server is not None, "port": ftp.port})
        elif self.command == "POST" and path == "/_test/reset":
            self.state.reset()
            self.send_json({})
        else:
            self.send_json({"error": "unknown control call"}, 404)


class HttpServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, state):
        self.state = state
        self.ftp = None
        super().__init__((HOST, port), Handler)


def free_ports(count):
    socks = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind((HOST, 0))
            socks.append(s)
        return sorted(s.getsockname()[1] for s in socks)
    finally:
        for s in socks:
            s.close()


class FtpThread(threading.Thread):
    """pyftpdlib in a thread of its own; listening can be switched off and on again
    (same port) so tests can show a server that is down for a while."""

    def __init__(self, port, root, state, tls=None):
        super().__init__(name="ftp", daemon=True)
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import FTPHandler
        from pyftpdlib.log import config_logging

        base = FTPHandler
        if tls:
            # Explicit FTPS, TLS required for the login and for every data connection.
            from pyftpdlib.handlers import TLS_FTPHandler
            base = TLS_FTPHandler

        # Configured before the first serve call, which would otherwise log every command.
        config_logging(level=logging.WARNING)
        password = os.environ.get("REFSERVICE_FTP_PASSWORD") or FTP_DEFAULT_PASSWORD
        authorizer = DummyAuthorizer()
        authorizer.add_user(FTP_USER, password, root, perm="elradfmwMT")

        def relative(file):
            rel = os.path.relpath(file, root).replace(os.sep, "/")
            return "/" + rel

        class RecordingHandler(base):
            def on_file_received(self, file):
                state.record({"ftp": "stored", "path": relative(file),
                              "size": os.path.getsize(file)})

            def on_incomplete_file_received(self, file):
                state.record({"ftp": "incomplete", "path": relative(file),
                              "size": os.path.getsize(file) if os.path.exists(file) else 0})

        RecordingHandler.authorizer = authorizer
        if tls:
            RecordingHandler.certfile, RecordingHandler.keyfile = tls
            RecordingHandler.tls_control_required = True
            RecordingHandler.tls_data_required = True
        RecordingHandler.passive_ports = free_ports(8)
        self.handler = RecordingHandler
        self.server = None
        self.port = port
        self.open()
        self.stopping = threading.Event()
        self.commands = queue.Queue()

    def open(self):
        from pyftpdlib.ioloop import IOLoop
        from pyftpdlib.servers import FTPServer

        self.server = FTPServer((HOST, self.port), self.handler, ioloop=IOLoop())
        self.port = self.server.address[1]

    def set_listening(self, listening):
        """Called from another thread; returns None or an error text."""
        done = threading.Event()
        result = {}
        self.commands.put((listening, done, result))
        if not done.wait(10):
            return "ftp thread did not answer"
        return result.get("error")

    def run_command(self, listening, result):
        try:
            if not listening and self.server is not None:
                self.server.close_all()  # the listener and every open session
                self.server = None
            elif listening and self.server is None:
                self.open()
        except OSError as e:
            result["error"] = str(e)

    def run(self):
        # One poll per pass so commands and a stop request are seen within a fraction of a second.
        while not self.stopping.is_set():
            try:
                listening, done, result = self.commands.get_nowait()
                self.run_command(listening, result)
                done.set()
            except queue.Empty:
                pass
            if self.server is not None:
                self.server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
            else:
                self.stopping.wait(0.2)
        if self.server is not None:
            self.server.close_all()


def stdin_is_devnull():
    try:
        st = os.fstat(0)
        null = os.stat(os.devnull)
    except OSError:
        return True
    return stat.S_ISCHR(st.st_mode) and st.st_rdev == null.st_rdev


def write_deployment(path, http_port, ftp_port, ca_file=None, encoding="utf-8"):
    lines = [
        "[service]",
        "base_url=http://%s:%d/wenku" % (HOST, http_port),
        "doc_page_base=http://%s:%d/view/" % (HOST, http_port),
        "maker_home_url=http://%s:%d/maker" % (HOST, http_port),
        "encoding=%s" % encoding,
        "",
        "[upload]",
        "host=%s" % HOST,
    ]
    if ftp_port is not None:
        lines.append("port=%d" % ftp_port)
    lines.append("user=%s" % FTP_USER)
    if ca_file:
        lines.append("tls=required")
        lines.append("ca_file=%s" % os.path.abspath(ca_file))
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)


def encoding_name(text):
    name = text.strip().lower()
    if name not in ("utf-8", "gbk"):
        raise argparse.ArgumentTypeError("utf-8 or gbk")
    return name


def main():
    ap = argparse.ArgumentParser(description="Local reference service (HTTP + FTP) on 127.0.0.1")
    ap.add_argument("--state", required=True, help="folder for calls.jsonl and ftp-root/")
    ap.add_argument("--http-port", type=int, default=0)
    ap.add_argument("--ftp-port", type=int, default=0)
    ap.add_argument("--no-ftp", action="store_true")
    ap.add_argument("--write-deployment", metavar="FILE")
    ap.add_argument("--ftps", nargs=3, metavar=("CERT", "KEY", "CA"),
                    help="serve explicit FTPS with this certificate and key (PEM); the deployment "
                         "written asks for TLS and trusts CA")
    ap.add_argument("--encoding", default="utf-8", type=encoding_name,
                    help="how query values and form posts are decoded and pages written: "
                         "utf-8 (default) or gbk, as the deployed service speaks")
    ap.add_argument("--ignore-stdin", action="store_true",
                    help="do not stop when stdin reaches end of file")
    args = ap.parse_args()

    state_dir = os.path.abspath(args.state)
    ftp_root = os.path.join(state_dir, "ftp-root")
    os.makedirs(ftp_root, exist_ok=True)
    state = State(state_dir, args.encoding)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    httpd = HttpServer(args.http_port, state)
    http_port = httpd.server_address[1]
    http_thread = threading.Thread(target=httpd.serve_forever, name="http", daemon=True)
    http_thread.start()

    ftp = None
    if not args.no_ftp:
        ftp = FtpThread(args.ftp_port, ftp_root, state, tls=args.ftps[:2] if args.ftps else None)
        httpd.ftp = ftp
        ftp.start()

    if args.write_deployment:
        write_deployment(args.write_deployment, http_port, ftp.port if ftp else None,
                         args.ftps[2] if args.ftps and ftp else None, args.encoding)

    ready = {"http_port": http_port, "ftp_port": ftp.port if ftp else None,
             "base_url": "http://%s:%d/wenku" % (HOST, http_port),
             "ftp_root": ftp_root, "calls": state.calls_path, "ftps": bool(args.ftps),
             "encoding": args.encoding}
    sys.stdout.write(json.dumps(ready, ensure_ascii=False) + "\n")
    sys.stdout.flush()

    # A parent that dies closes our stdin; /dev/null as stdin means nobody is watching.
    if not args.ignore_stdin and not stdin_is_devnull():
        def watch_stdin():
            try:
                # Raw reads: a daemon thread blocked in the buffered reader aborts the exit.
                while os.read(0, 4096):
                    pass
            except (OSError, ValueError):
                pass
            stop.set()
        threading.Thread(target=watch_stdin, name="stdin", daemon=True).start()

    while not stop.wait(0.5):
        pass

    httpd.shutdown()
    httpd.server_close()
    if ftp:
        ftp.stopping.set()
        ftp.join(5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
