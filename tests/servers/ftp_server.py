"""An FTP server for the tests, on pyftpdlib.

Serves one user (with a password) from a folder on 127.0.0.1:<port>. Options
make it misbehave the way the client must survive: a PASV reply naming another
host, no EPSV, a download that breaks after some bytes or ends early with a
reply of success, transfers that trickle.
"""
import argparse
import errno
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class BreakingFile:
    """A file whose reads or writes fail after a number of bytes, as a dying
    disk or a server that loses the data connection in the middle of a
    transfer; with ends_early its reads end there instead, so that the server
    closes the data connection early and still reports a complete transfer."""

    def __init__(self, f, limit, ends_early=False):
        self._f = f
        self._left = limit
        self._ends_early = ends_early
        self.name = f.name
        self.closed = False

    def read(self, size=-1):
        if self._left <= 0:
            if self._ends_early:
                return b""
            raise OSError(errno.EIO, "broken on purpose")
        data = self._f.read(min(size, self._left) if size >= 0 else self._left)
        self._left -= len(data)
        return data

    def write(self, data):
        if self._left < len(data):
            raise OSError(errno.ENOSPC, "broken on purpose")
        self._left -= len(data)
        return self._f.write(data)

    def seek(self, *args):
        return self._f.seek(*args)

    def close(self):
        self.closed = True
        self._f.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--masquerade", help="host named in PASV replies")
    p.add_argument("--no-epsv", action="store_true")
    p.add_argument("--list-only", action="store_true",
                   help="no MLST, MLSD nor SIZE: a file is found by its listing alone")
    p.add_argument("--break-after", type=int, help="downloads fail after this many bytes")
    p.add_argument("--break-upload-after", type=int, help="uploads fail after this many bytes")
    p.add_argument("--short-after", type=int,
                   help="downloads end after this many bytes with a reply of success")
    p.add_argument("--rate", type=int, help="transfers go at this many bytes a second")
    p.add_argument("--perm", default="elradfmwMT", help="pyftpdlib permissions of the user")
    args = p.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=args.perm)

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "Quorvandel test FTP server ready."
    Handler.auth_failed_timeout = 0.1
    if args.masquerade:
        Handler.masquerade_address = args.masquerade
    dropped = set()
    if args.no_epsv:
        dropped.add("EPSV")
    if args.list_only:
        dropped.update({"MLST", "MLSD", "SIZE"})
    if dropped:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in dropped}
    if args.break_after is not None or args.break_upload_after is not None or args.short_after is not None:
        class BreakingFS(AbstractedFS):
            def open(self, filename, mode):
                f = super().open(filename, mode)
                if "r" in mode and args.short_after is not None:
                    return BreakingFile(f, args.short_after, ends_early=True)
                limit = args.break_after if "r" in mode else args.break_upload_after
                return f if limit is None else BreakingFile(f, limit)

        Handler.abstracted_fs = BreakingFS
        Handler.use_sendfile = False

    if args.rate:
        class Throttled(ThrottledDTPHandler):
            read_limit = args.rate
            write_limit = args.rate

        Handler.dtp_handler = Throttled
        Handler.use_sendfile = False

    logging.basicConfig(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", args.port), Handler)
    # With --port 0 the system picks the port; the tests read it from here.
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
