"""Slow clients against a server: N connections from one address (127.0.0.2)
each trickle a request head, a byte a second; meanwhile a normal request
from another address (127.0.0.1) is timed, once a second for DURATION s.
Usage: slow_clients.py PORT TARGET N DURATION"""
import socket
import sys
import time

port, target, count, duration = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
head = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: {'x' * 200}\r\n\r\n".encode()

slow = []
for _ in range(count):
    s = socket.socket()
    s.setblocking(False)
    s.bind(("127.0.0.2", 0))
    s.connect_ex(("127.0.0.1", port))
    slow.append(s)


def normal_request():
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
        ok = answer.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return time.monotonic() - start, ok


worst, failures, sent = 0.0, 0, 0
end = time.monotonic() + duration
while time.monotonic() < end:
    for s in slow:
        try:
            s.send(head[sent % len(head):sent % len(head) + 1])
        except OSError:
            pass
    sent += 1
    took, ok = normal_request()
    worst = max(worst, took)
    failures += not ok
    time.sleep(max(0.0, 1.0 - took))
held = 0
for s in slow:
    try:
        s.send(b"")
        s.getpeername()
        held += 1
    except OSError:
        pass
print(f"  {count} slow clients (held by the server at the end: {held}); normal requests: slowest {worst * 1000:.1f} ms, "
      f"{failures} failed")
for s in slow:
    s.close()
