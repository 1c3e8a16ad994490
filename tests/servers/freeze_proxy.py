#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that can freeze the link (started by TestFreezeProxy).

    freeze_proxy.py --target PORT --port-file FILE

Relays every connection to 127.0.0.1:PORT and writes the port it listens on
into FILE. SIGUSR1 freezes every link: from then on no byte is relayed in
either direction and nothing is closed, as with a cable pulled somewhere on
the way. Bytes already sent stay in the kernel's buffers.
"""
import argparse
import os
import signal
import socket
import threading

frozen = threading.Event()


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if frozen.is_set():
                threading.Event().wait()  # hold on to the data, forever
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    if not frozen.is_set():
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(listener, target):
    while True:
        client, _ = listener.accept()
        try:
            server = socket.create_connection(("127.0.0.1", target))
        except OSError:
            client.close()
            continue
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=pump, args=(client, server), daemon=True).start()
        threading.Thread(target=pump, args=(server, client), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()
    def freeze(*_):
        frozen.set()
        open(args.port_file + ".frozen", "w").close()  # the fixture waits for it
    signal.signal(signal.SIGUSR1, freeze)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(tmp, args.port_file)
    serve(listener, args.target)


if __name__ == "__main__":
    main()
