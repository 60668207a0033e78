"""A recording FTP proxy for the tests.

Listens on 127.0.0.1:<port>, writes every command line a client sends to
<log> (one line each), answers the proxy side of the login dialogues and
relays the rest to the real server on 127.0.0.1:<upstream-port>:

- "USER <proxy user>" / "PASS <proxy password>" log in at the proxy;
- "SITE <host>" or "OPEN <host>" connect to the server;
- "USER user@host" connects and sends "USER user";
- "USER user@<proxy user>@host" connects and sends "USER user"; the PASS
  that follows may carry "@<proxy password>", which is taken off;
- any other command before the server is connected, after the proxy login,
  connects (the transparent kind) and is relayed.

With --relay it connects to the server at once and relays everything.
Data connections go straight between client and server (all on loopback).
"""
import argparse
import socket
import threading

from loopback import serve_forever


def read_reply(f):
    first = f.readline()
    if not first:
        raise ConnectionError("server closed")
    lines = [first]
    if len(first) > 3 and first[3:4] == b"-":
        end = first[:3] + b" "
        while True:
            line = f.readline()
            if not line:
                raise ConnectionError("server closed")
            lines.append(line)
            if line.startswith(end):
                break
    return b"".join(lines)


class Session:
    def __init__(self, conn, args, log_lock):
        self.conn = conn
        self.cf = conn.makefile("rb")
        self.args = args
        self.log_lock = log_lock
        self.up = None
        self.uf = None
        self.proxy_logged_in = not args.proxy_user
        self.proxy_user_seen = False
        self.strip_pass_suffix = None

    def log(self, line):
        with self.log_lock, open(self.args.log, "ab") as f:
            f.write(line + b"\n")

    def say(self, text):
        self.conn.sendall(text.encode() + b"\r\n")

    def connect_up(self):
        """Connects to the server and returns its greeting; from then on
        everything the server says goes straight to the client."""
        self.up = socket.create_connection(("127.0.0.1", self.args.upstream_port))
        self.uf = self.up.makefile("rb")
        greeting = read_reply(self.uf)
        threading.Thread(target=self.pump, daemon=True).start()
        return greeting

    def pump(self):
        try:
            while True:
                data = self.uf.read1(65536)
                if not data:
                    break
                self.conn.sendall(data)
        except OSError:
            pass

    def relay(self, line):
        self.up.sendall(line + b"\r\n")

    def run(self):
        if self.args.relay:
            greeting = self.connect_up()
            self.conn.sendall(greeting)
        else:
            self.say("220 Quorvandel test proxy ready")
        while True:
            raw = self.cf.readline()
            if not raw:
                break
            line = raw.rstrip(b"\r\n")
            self.log(line)
            if self.up is not None:
                self.handle_connected(line)
            else:
                self.handle_proxy(line)
            if line.upper() == b"QUIT":
                break

    def handle_connected(self, line):
        if self.strip_pass_suffix is not None and line.upper().startswith(b"PASS "):
            suffix = b"@" + self.strip_pass_suffix
            if self.strip_pass_suffix and line.endswith(suffix):
                line = line[: -len(suffix)]
            self.strip_pass_suffix = None
        self.relay(line)

    def handle_proxy(self, line):
        verb, _, arg = line.partition(b" ")
        verb = verb.upper()
        proxy_user = self.args.proxy_user.encode()
        proxy_pass = self.args.proxy_password.encode()
        if verb == b"USER" and not self.proxy_logged_in and arg == proxy_user:
            self.proxy_user_seen = True
            self.say("331 Proxy password required")
        elif verb == b"PASS" and self.proxy_user_seen and not self.proxy_logged_in:
            if arg == proxy_pass:
                self.proxy_logged_in = True
                self.say("230 Proxy login accepted")
            else:
                self.say("530 Proxy login refused")
        elif verb == b"USER" and arg.count(b"@") == 2:
            user, puser, _host = arg.split(b"@")
            if puser != proxy_user:
                self.say("530 Proxy user refused")
                return
            self.connect_up()
            self.strip_pass_suffix = proxy_pass
            self.relay(b"USER " + user)
        elif not self.proxy_logged_in:
            self.say("530 Log in at the proxy first")
        elif verb in (b"SITE", b"OPEN"):
            greeting = read_reply_text(self.connect_up())
            self.say("220 Connected to " + arg.decode() + ": " + greeting)
        elif verb == b"USER" and arg.count(b"@") == 1:
            user, _host = arg.split(b"@")
            self.connect_up()
            self.relay(b"USER " + user)
        elif verb == b"QUIT":
            self.say("221 Bye")
        else:
            self.connect_up()
            self.relay(line)


def read_reply_text(reply):
    return reply.decode(errors="replace").splitlines()[-1][4:]


def serve(conn, args, log_lock):
    try:
        Session(conn, args, log_lock).run()
    except (ConnectionError, OSError):
        pass
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--upstream-port", type=int, required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--proxy-user", default="")
    p.add_argument("--proxy-password", default="")
    p.add_argument("--relay", action="store_true")
    args = p.parse_args()
    log_lock = threading.Lock()
    serve_forever(args.port, serve, args, log_lock)


if __name__ == "__main__":
    main()
