#!/usr/bin/python3
"""FTP test server for the test suite (started by TestFtpServer).

Listens on 127.0.0.1, on the given port or a free one (0), and writes the port it
got into --port-file once it accepts connections. Options give the peculiar
servers the engine has to cope with:
  --shift N    the server's clock runs N seconds ahead: listed and MDTM times are
               the files' times + N, MFMT stores the given time - N
  --list-only  no MLSD/MLST, so clients must parse LIST output
  --no-utf8    FEAT does not offer UTF8
  --scripted   listings no real server produces: a folder holding ".listing"
               is listed (LIST and MLSD) as that file's bytes; one holding
               ".listing-reply" answers its listing with the reply in that
               file ("close": the connection drops without a reply; a 421
               reply also drops it)
  --drop-at CMD    the first time a client sends CMD (e.g. RNFR), the server
               closes that control connection without a reply, as a crashing
               or restarting server would
  --hide-dot   listings never show names that begin with a dot, whatever the
               client asks for (as some servers do)
  --refuse CMD     CMD is answered "502 Command not implemented." (repeatable)
  --slow CMD=SECONDS  every reply to CMD comes SECONDS late, as from a busy
               server (repeatable)
  --faults FILE    faults read afresh at every STOR and RNTO, one a line:
               "rename-refuse GLOB": RNTO of a file whose name matches GLOB is
               answered "550 File is locked."; "stor-552 BYTES": a STOR ends
               with 552, keeping only the first BYTES of the file;
               "stor-crash BYTES": the server dies once a STOR has written
               BYTES, as a crash would, the part stays
  --tls-cert F --tls-key K
               explicit FTP over TLS with that certificate; plain logins and
               plain data connections are refused
  --tls13-only  with --tls-cert: TLS 1.3 and nothing older
  --tls12-ciphers LIST
               with --tls-cert: TLS 1.2 at most, with only these suites
  --list-zone Z
               LIST shows times in the zone Z (an IANA name) with the
               daylight-saving rule of each file's date; MDTM stays UTC
"""
import argparse
import fnmatch
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.log import logger
from pyftpdlib.handlers import DTPHandler, FTPHandler, proto_cmds
from pyftpdlib.servers import FTPServer


class ShiftedStat:
    """A stat result whose times are moved by a fixed offset."""

    def __init__(self, st, shift):
        self._st = st
        self.st_mtime = st.st_mtime + shift
        self.st_atime = st.st_atime + shift
        self.st_ctime = st.st_ctime + shift

    def __getattr__(self, name):
        return getattr(self._st, name)


def read_faults(path):
    faults = {}
    if path and os.path.isfile(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.split(None, 1)
                if len(parts) == 2:
                    faults[parts[0]] = parts[1].strip()
    return faults


class FaultyFile:
    """A file being stored that fills the quota or crashes the server."""

    def __init__(self, f, quota, crash):
        self._f = f
        self._quota = quota
        self._crash = crash
        self._written = 0
        self.over_quota = False

    def write(self, data):
        if self.over_quota:
            return len(data)
        for limit, crash in ((self._crash, True), (self._quota, False)):
            if limit is not None and self._written + len(data) >= limit:
                self._f.write(data[:max(0, limit - self._written)])
                self._f.flush()
                if crash:
                    os._exit(3)
                # The rest is read and dropped; the reply comes at the end.
                self.over_quota = True
                return len(data)
        self._written += len(data)
        return self._f.write(data)

    def __getattr__(self, name):
        return getattr(self._f, name)


class QuotaDTPHandler(DTPHandler):
    def handle_close(self):
        if getattr(self.file_obj, "over_quota", False) and not self._closed:
            self._resp = ("552 Requested file action aborted: quota exceeded.", logger.warning)
            self.close()
        else:
            super().handle_close()


def make_fs(shift, list_local, hide_dot=False, faults_path=None):
    class ShiftedFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            if not list_local:
                yield from super().format_list(basedir, listing, ignore_err)
                return
            # Only LIST is local; MDTM and MFMT read the same flag and stay UTC.
            self.cmd_channel.use_gmt_times = False
            try:
                yield from super().format_list(basedir, listing, ignore_err)
            finally:
                self.cmd_channel.use_gmt_times = True

        def open(self, filename, mode):
            f = super().open(filename, mode)
            if "w" not in mode and "a" not in mode:
                return f
            faults = read_faults(faults_path)
            quota = int(faults["stor-552"]) if "stor-552" in faults else None
            crash = int(faults["stor-crash"]) if "stor-crash" in faults else None
            return FaultyFile(f, quota, crash) if quota is not None or crash is not None else f

        def listdir(self, path):
            names = super().listdir(path)
            return [n for n in names if not n.startswith(".")] if hide_dot else names

        def stat(self, path):
            return ShiftedStat(super().stat(path), shift)

        def lstat(self, path):
            return ShiftedStat(super().lstat(path), shift)

        def getmtime(self, path):
            return super().getmtime(path) + shift

        def utime(self, path, timeval):
            return super().utime(path, timeval - shift)

    return ShiftedFS


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password-file", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--shift", type=float, default=0.0)
    ap.add_argument("--list-only", action="store_true")
    ap.add_argument("--no-utf8", action="store_true")
    ap.add_argument("--scripted", action="store_true")
    ap.add_argument("--drop-at", default="")
    ap.add_argument("--hide-dot", action="store_true")
    ap.add_argument("--refuse", action="append", default=[])
    ap.add_argument("--slow", action="append", default=[])
    ap.add_argument("--faults")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--list-zone")
    ap.add_argument("--tls13-only", action="store_true")
    ap.add_argument("--tls12-ciphers")
    args = ap.parse_args()
    if args.list_zone:
        os.environ["TZ"] = args.list_zone
        time.tzset()

    # The password travels in a file, not on the command line, so `ps` does not show it.
    with open(args.password_file, encoding="utf-8") as f:
        password = f.read().strip()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    cmds = dict(proto_cmds)
    if args.list_only:
        cmds.pop("MLSD", None)
        cmds.pop("MLST", None)

    drop_pending = [bool(args.drop_at)]
    refused = set(c.upper() for c in args.refuse)
    slow = {c.upper(): float(t) for c, t in (x.split("=", 1) for x in args.slow)}

    base = FTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler
        base.certfile = args.tls_cert
        base.keyfile = args.tls_key
        base.tls_control_required = True
        base.tls_data_required = True
        if args.tls13_only or args.tls12_ciphers:
            from OpenSSL import SSL
            ctx = SSL.Context(SSL.TLS_METHOD)
            if args.tls13_only:
                ctx.set_min_proto_version(SSL.TLS1_3_VERSION)
            else:
                ctx.set_max_proto_version(SSL.TLS1_2_VERSION)
                ctx.set_cipher_list(args.tls12_ciphers.encode() + b"@SECLEVEL=0")
            ctx.use_certificate_chain_file(args.tls_cert)
            ctx.use_privatekey_file(args.tls_key)
            base.ssl_context = ctx
        cmds.update({k: v for k, v in TLS_FTPHandler.proto_cmds.items()
                     if k in ("AUTH", "PBSZ", "PROT")})

    class Handler(base):
        proto_cmds = cmds

        def scripted_listing(self, path, cmd):
            """True when the folder's listing was scripted and is answered."""
            if not args.scripted or not os.path.isdir(path):
                return False
            reply = os.path.join(path, ".listing-reply")
            if os.path.isfile(reply):
                with open(reply, encoding="utf-8") as f:
                    text = f.read().strip()
                if text == "close":
                    self.close()
                    return True
                self.respond(text)
                if text.startswith("421"):
                    self.close_when_done()
                return True
            listing = os.path.join(path, ".listing")
            if os.path.isfile(listing):
                with open(listing, "rb") as f:
                    self.push_dtp_data(f.read(), cmd=cmd)
                return True
            return False

        def ftp_LIST(self, path):
            if self.scripted_listing(path, "LIST"):
                return path
            return super().ftp_LIST(path)

        def ftp_MLSD(self, path):
            if self.scripted_listing(path, "MLSD"):
                return path
            return super().ftp_MLSD(path)

        def pre_process_command(self, line, cmd, arg):
            if drop_pending[0] and cmd == args.drop_at.upper():
                drop_pending[0] = False
                self.close()
                return
            if cmd in refused:
                self.respond("502 Command not implemented.")
                return
            if cmd in slow:
                time.sleep(slow[cmd])
            return super().pre_process_command(line, cmd, arg)

        def ftp_RNTO(self, path):
            glob = read_faults(args.faults).get("rename-refuse")
            if self._rnfr and glob and fnmatch.fnmatchcase(os.path.basename(self._rnfr), glob):
                self._rnfr = None
                self.respond("550 File is locked.")
                return
            return super().ftp_RNTO(path)

        def ftp_FEAT(self, line):
            if not args.no_utf8:
                return super().ftp_FEAT(line)
            # Same as the base reply, minus UTF8.
            features = set(["TVFS"])
            features.update(f for f in ("EPRT", "EPSV", "MDTM", "MFMT", "SIZE")
                            if f in self.proto_cmds)
            if "MLST" in self.proto_cmds:
                features.add("MLST " + "".join(
                    f + ("*;" if f in self._current_facts else ";")
                    for f in self._available_facts))
            features.add("REST STREAM")
            self.push("211-Features supported:\r\n")
            self.push("".join(" %s\r\n" % x for x in sorted(features)))
            self.respond("211 End FEAT.")

    Handler.authorizer = authorizer
    Handler.abstracted_fs = make_fs(args.shift, bool(args.list_zone), args.hide_dot, args.faults)
    if args.faults:
        Handler.dtp_handler = QuotaDTPHandler
    Handler.passive_ports = None
    Handler.masquerade_address = None
    Handler.banner = "veldrun test ftp server ready."
    Handler.timeout = 600

    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.max_cons = 256
    port = server.address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, args.port_file)
    sys.stderr.write("listening on 127.0.0.1:%d\n" % port)
    sys.stderr.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
