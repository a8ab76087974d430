"""Opens N keep-alive connections to a server, each making one request and
then staying idle; reports how many were answered, the server's resident
memory before and with them, and how long a new request then takes.
The idle connections come from addresses of their own (127.1.x.y), the new
request from 127.0.0.1.
Usage: idle_connections.py HOST PORT TARGET N SERVER_PID"""
import selectors
import socket
import sys
import time

host, port, target, count, pid = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
request = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()


def rss_kib():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed_request():
    start = time.monotonic()
    with socket.create_connection((host, port), timeout=30) as s:
        s.sendall(request.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
        while s.recv(65536):
            pass
    return time.monotonic() - start


timed_request()
before = rss_kib()
selector = selectors.DefaultSelector()
sockets = []
for i in range(count):
    s = socket.socket()
    s.setblocking(False)
    # Each from an address of its own on the loopback network: a server may
    # bound the connections of one address.
    s.bind((f"127.1.{i // 250}.{i % 250 + 1}", 0))
    s.connect_ex((host, port))
    sockets.append(s)
    selector.register(s, selectors.EVENT_WRITE)
answered = 0
deadline = time.monotonic() + 30
pending = set(sockets)
while pending and time.monotonic() < deadline:
    for key, events in selector.select(timeout=0.5):
        s = key.fileobj
        if events & selectors.EVENT_WRITE:
            try:
                s.send(request)
            except OSError:
                pending.discard(s)
                selector.unregister(s)
                continue
            selector.modify(s, selectors.EVENT_READ)
        else:
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if data.startswith(b"HTTP/1.1 200"):
                answered += 1
            pending.discard(s)
            selector.unregister(s)
time.sleep(1)
held = rss_kib()
latency = timed_request()
print(f"  {answered} of {count} answered within 30 s; server memory {before} KiB before, {held} KiB with them "
      f"(+{(held - before) / 1024:.1f} MiB); a new request then took {latency * 1000:.1f} ms")
for s in sockets:
    s.close()
