"""What the serve tests ask of a server process: a page, and its memory."""
import http.client
import subprocess


def proc_status(pid, field):
    """A byte count of /proc/PID/status (VmHWM, VmRSS ...). Linux only."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no %s for %d" % (field, pid))


def get(port, path, timeout=60):
    """GET `path` from 127.0.0.1:`port`: the status and the whole body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def stop(process):
    """Ends a server as Ctrl+C would, and kills it if it has not ended in 30 s."""
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
