#!/usr/bin/python3
"""Runs Exim as an SMTP submission test server on loopback.

Writes its configuration under ROOT (spool, logs, pid), listens on 127.0.0.1
PORT, offers STARTTLS with the given certificate and AUTH PLAIN only, and only
once the connection is encrypted (as submission servers do); every recipient
needs a login. Recipients named with --refuse are answered 550. --size-limit
caps a letter (offered as SIZE). Each accepted letter is delivered into
MAILDIR/new. Then it becomes the Exim daemon (exec, in the foreground), so
stopping this process stops the server. Its log is ROOT/log/mainlog.
"""
import argparse
import os
import pwd
import shutil
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", default="base@example.org")
    parser.add_argument("--password", default="s3cret")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--size-limit", default="50M")
    args = parser.parse_args()

    exim = shutil.which("exim4") or shutil.which("exim") or "/usr/sbin/exim4"
    root = os.path.abspath(args.root)
    maildir = os.path.abspath(args.maildir)
    for d in (root, os.path.join(root, "spool"), os.path.join(root, "log"),
              os.path.join(maildir, "new"), os.path.join(maildir, "cur"), os.path.join(maildir, "tmp")):
        os.makedirs(d, exist_ok=True)
    # Exim reads the key as its own user: give it a copy of its own.
    cert = os.path.join(root, "cert.pem")
    key = os.path.join(root, "key.pem")
    shutil.copyfile(args.cert, cert)
    shutil.copyfile(args.key, key)
    os.chmod(key, 0o600)
    owner = pwd.getpwuid(os.geteuid())
    if os.geteuid() == 0:
        # Exim gives up root for a configuration of its own: it writes the
        # spool, the logs and the letters as its own user.
        owner = pwd.getpwnam("Debian-exim")
        for tree in (root, maildir):
            for base, dirs, files in os.walk(tree):
                os.chown(base, owner.pw_uid, owner.pw_gid)
                for f in files:
                    os.chown(os.path.join(base, f), owner.pw_uid, owner.pw_gid)

    def text(value):
        # Exim expands these strings: keep the test's values literal.
        return "\\N" + value + "\\N"

    refused = " : ".join(args.refuse) if args.refuse else ""
    lines = [
        "primary_hostname = exim.test",
        "qualify_domain = example.org",
        "spool_directory = %s" % os.path.join(root, "spool"),
        "log_file_path = %s" % os.path.join(root, "log", "%slog"),
        "pid_file_path = %s" % os.path.join(root, "exim.pid"),
        "local_interfaces = <; 127.0.0.1.%d" % args.port,
        "daemon_smtp_ports = %d" % args.port,
        "host_lookup =",
        "rfc1413_hosts =",
        "never_users = root",
        "message_size_limit = %s" % args.size_limit,
        "tls_advertise_hosts = *",
        "tls_certificate = %s" % cert,
        "tls_privatekey = %s" % key,
        "auth_advertise_hosts = ${if eq{$tls_in_cipher}{}{}{*}}",
        "acl_smtp_rcpt = acl_check_rcpt",
        "",
        "begin acl",
        "acl_check_rcpt:",
        "  deny    message = authentication required",
        "          !authenticated = *",
    ]
    if refused:
        lines += [
            "  deny    message = 5.1.1 No such user here",
            "          recipients = %s" % refused,
        ]
    lines += [
        "  accept",
        "",
        "begin routers",
        "everyone:",
        "  driver = accept",
        "  transport = maildir",
        "",
        "begin transports",
        "maildir:",
        "  driver = appendfile",
        "  directory = %s" % maildir,
        "  maildir_format",
        "  user = %s" % owner.pw_name,
        "  envelope_to_add",
        "  return_path_add",
        "  mode = 0644",
        "",
        "begin authenticators",
        "plain:",
        "  driver = plaintext",
        "  public_name = PLAIN",
        "  server_prompts = :",
        "  server_condition = ${if and {{eq{$auth2}{%s}}{eq{$auth3}{%s}}}}" % (text(args.user), text(args.password)),
        "  server_set_id = $auth2",
        "",
    ]
    # Owned by root, so that Exim trusts it (it refuses one its user could change).
    conf = os.path.join(root, "exim.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines))
    os.chmod(conf, 0o644)
    sys.stdout.flush()
    os.execv(exim, [exim, "-C", conf, "-bdf", "-oX", "%d" % args.port])


if __name__ == "__main__":
    main()
