"""The stand-in server for the benchmark scripts: starting it on free ports,
its test control, and a signed-in employee."""
import json, os, subprocess, urllib.request


def control(server, method, path, body=None, token=None, timeout=600):
    data = json.dumps(body or {}).encode()
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    req = urllib.request.Request(server + path, data=data if method != "GET" else None,
                                 method=method, headers=headers)
    with urllib.request.urlopen(req, timeout=timeout) as r:
        text = r.read()
        return json.loads(text) if text else None


def start(devserver, tmp, *extra):
    """orvanta-devserver --test with its data and log in TMP; returns the
    process and what it printed before "ready" (server, issuer, ...)."""
    proc = subprocess.Popen(
        [devserver, "--data", os.path.join(tmp, "data"), "--test", "--port", "0",
         "--idp-port", "0", *extra],
        stdout=subprocess.PIPE, stderr=open(os.path.join(tmp, "devserver.log"), "w"), text=True)
    info = {}
    for line in proc.stdout:
        if line.strip() == "ready":
            break
        key, _, value = line.strip().partition(" ")
        info[key] = value
    return proc, info


def sign_in(server, tmp, login="ivanova"):
    """The employee's subject and a file with a fresh token answer for them."""
    employee = next(e for e in control(server, "GET", "/_test/employees") if e["login"] == login)
    tokens_file = os.path.join(tmp, "tokens.json")
    with open(tokens_file, "w") as f:
        json.dump(control(server, "POST", "/_test/tokens", {"login": login}), f)
    return employee["sub"], tokens_file
