#!/usr/bin/python3
"""Runs GNU Mailutils pop3d as a second POP3 test server on loopback.

Serves the Maildir ROOT/INBOX for one virtual user (login "alice@localhost",
password "secret" unless told otherwise) on 127.0.0.1: --port speaks plain
POP3 that must be upgraded with STLS before the login (as a strict server
does), --tls-port (optional) TLS from the first byte. Writes its configuration
under ROOT/mailutils, then becomes pop3d (exec, in the foreground), so
stopping this process stops the server. Its session transcript (passwords
masked) is ROOT/mailutils/transcript.log.
"""
import argparse
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import crypt
import os
import shutil
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls-port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password", default="secret")
    args = parser.parse_args()

    pop3d = shutil.which("pop3d") or "/usr/sbin/pop3d"
    root = os.path.abspath(args.root)
    conf_dir = os.path.join(root, "mailutils")
    domains = os.path.join(conf_dir, "domains")
    inbox = os.path.join(root, "INBOX")
    for d in (conf_dir, domains, os.path.join(inbox, "new"), os.path.join(inbox, "cur"), os.path.join(inbox, "tmp")):
        os.makedirs(d, exist_ok=True)

    # A virtual domain's password file: the login is user@domain and the
    # mailbox is the home folder's INBOX.
    uid, gid = os.geteuid(), os.getegid()
    with open(os.path.join(domains, "localhost"), "w") as f:
        f.write("%s:%s:%d:%d::%s:/bin/false\n" % (args.user, crypt.crypt(args.password, crypt.mksalt()), uid, gid, root))

    def server(port, mode):
        return [
            "server 127.0.0.1:%d {" % port,
            "  tls-mode %s;" % mode,
            "  transcript yes;",
            "};",
        ]

    lines = [
        "mode daemon;",
        "foreground yes;",
        "pidfile %s;" % os.path.join(conf_dir, "pop3d.pid"),
        "auth { authentication generic; authorization virtdomain; };",
        "virtdomain { passwd-dir %s; };" % domains,
        "mandatory-locking { enable no; };",
        "logging { syslog no; };",
        "tls-file-checks { key-file none; cert-file none; ca-file none; };",
        "tls { ssl-certificate-file %s; ssl-key-file %s; };" % (os.path.abspath(args.cert), os.path.abspath(args.key)),
    ]
    lines += server(args.port, "required")
    if args.tls_port:
        lines += server(args.tls_port, "connection")
    conf = os.path.join(conf_dir, "pop3d.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    sys.stdout.flush()
    log = os.open(os.path.join(conf_dir, "transcript.log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    os.dup2(log, 2)
    os.execv(pop3d, [pop3d, "--config-file=%s" % conf])


if __name__ == "__main__":
    main()
