#!/usr/bin/python3
"""Inside the console VM: runs the programs that the host's driver asks for.

It comes in through the host's share with the program. The host talks over
a virtio serial port, one JSON request a line, one JSON answer a line; it
connects for each request, so the port is often without a host, and reads
then end at once: poll again a moment later.
"""

import json
import os
import pwd
import select
import signal
import subprocess
import time

PORT = "/dev/virtio-ports/sdl-test.agent"
RUNS = "/run/sdl-test"
# What a console login has; the program gets this and the case's entries only.
LOGIN_ENV = {
    "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "HOME": "/root",
    "LANG": "C.UTF-8",
    "USER": "root",
    "XDG_RUNTIME_DIR": "/run/user/0",
}

programs = {}
# Why the program could not be installed, which the host hears at once.
install_error = ""


def install_program():
    """Installs what the host shared: a package with apt, or the built binary."""
    share = "/mnt/sdl-test"  # mounted by the service
    debs = [name for name in os.listdir(share) if name.endswith(".deb")]
    if not debs and not os.path.exists(os.path.join(share, "sdl-test")):
        # A compositor's machine gets the program later, from the driver's exec.
        return ""
    if debs:
        # Its dependencies are in the image already: apt downloads nothing.
        command = ["apt-get", "install", "-y", "-q", os.path.join(share, debs[0])]
    else:
        command = ["install", "-m", "0755", os.path.join(share, "sdl-test"), "/usr/local/bin/sdl-test"]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return "" if result.returncode == 0 else f"{' '.join(command)}: {result.stdout[-1500:]}{result.stderr[-1500:]}"


def read_file(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def outcome(name):
    process = programs[name]["process"]
    code = process.poll()
    answer = {"stdout": read_file(programs[name]["dir"] + "/stdout"),
              "stderr": read_file(programs[name]["dir"] + "/stderr")}
    if code is None:
        answer["state"] = "running"
    elif code < 0:
        answer["state"] = "signal"
        answer["value"] = -code
    else:
        answer["state"] = "exit"
        answer["value"] = code
    return answer


def handle(request):
    op = request["op"]
    if op == "ping":
        return {"ok": True, "install_error": install_error}
    if op == "run":
        name = request["name"]
        folder = f"{RUNS}/{name}"
        os.makedirs(folder, exist_ok=True)
        environment = dict(LOGIN_ENV)
        # A request may name an unprivileged user (a compositor that refuses
        # root, and its clients): then the process has that user's groups,
        # home and name.
        account = {}
        cwd = "/root"
        if request.get("user"):
            user = pwd.getpwnam(request["user"])
            account = {"user": user.pw_uid, "group": user.pw_gid,
                       "extra_groups": os.getgrouplist(user.pw_name, user.pw_gid)}
            cwd = user.pw_dir
            environment.update({"HOME": user.pw_dir, "USER": user.pw_name})
        environment.update(request.get("env", {}))
        with open(folder + "/stdout", "wb") as out, open(folder + "/stderr", "wb") as err:
            process = subprocess.Popen(request["argv"], env=environment, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, start_new_session=True, cwd=cwd, **account)
        programs[name] = {"process": process, "dir": folder}
        return {"pid": process.pid}
    if op == "signal":
        programs[request["name"]]["process"].send_signal(signal.Signals["SIG" + request["signal"]])
        return {"ok": True}
    if op == "wait":
        deadline = time.monotonic() + request.get("seconds", 0)
        process = programs[request["name"]]["process"]
        while process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        return outcome(request["name"])
    if op == "running":
        return {"names": [name for name, p in programs.items() if p["process"].poll() is None]}
    if op == "shell":
        result = subprocess.run(request["command"], shell=True, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=request.get("seconds", 60))
        return {"status": result.returncode, "stdout": result.stdout.decode("utf-8", "replace"),
                "stderr": result.stderr.decode("utf-8", "replace")}
    return {"error": f"unknown op {op}"}


def main():
    os.makedirs(RUNS, exist_ok=True)
    os.makedirs(LOGIN_ENV["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    global install_error
    install_error = install_program()
    port = os.open(PORT, os.O_RDWR)
    poller = select.poll()
    poller.register(port, select.POLLIN | select.POLLHUP)
    pending = b""
    while True:
        events = poller.poll(1000)
        if not events:
            continue
        data = b""
        if events[0][1] & select.POLLIN:
            data = os.read(port, 65536)
        if not data:
            time.sleep(0.05)
            continue
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            try:
                answer = handle(json.loads(line))
            except Exception as error:  # the host hears of every failure
                answer = {"error": f"{type(error).__name__}: {error}"}
            reply = json.dumps(answer).encode() + b"\n"
            while reply:
                reply = reply[os.write(port, reply):]


if __name__ == "__main__":
    main()
