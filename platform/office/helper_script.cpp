/*
 * Holds the helper program as a raw string literal, which helper_script hands out unchanged. The
 * script points its own stdout at stderr so that only replies reach the runner, reads one JSON
 * request per input line, handles it and writes and flushes one reply line, turning any exception
 * into an {"err"} reply with its message and type. UNO objects are kept in a table of numbered
 * handles counting up from 1; a request may carry handles to drop before it runs, and stopping the
 * suite clears the whole table. When its input ends, the script stops the suite and removes the
 * temporary profile.
 */
#include "platform/office/helper_script.h"

namespace kvel::office {

namespace {

// Requests: {"op": ..., "drop": [handles no longer referenced], ...}
//   start {soffice, timeout} -> {seconds, group, profile}  smgr  ping  stop  instance {name}  struct {name}
//   get {id, name}  set {id, name, value}  call {id, name, args}
// Replies: {"ok": value} or {"err": text, "type": exception type}.
// Values: JSON scalars and lists; {"o": handle} for a UNO object or structure.
constexpr std::string_view kScript = R"PY(
import json, os, shutil, subprocess, sys, tempfile, time
import uno
from com.sun.star.connection import NoConnectException

reply_to = sys.stdout
sys.stdout = sys.stderr  # nothing but replies goes to the runner

handles = {}
next_id = [1]
office = None
profile = None
ctx = None
smgr = None

def keep(o):
    i = next_id[0]
    next_id[0] += 1
    handles[i] = o
    return i

def to_json(v):
    if v is None or isinstance(v, (bool, int, float, str)):
        return v
    if isinstance(v, (tuple, list)):
        return [to_json(x) for x in v]
    if isinstance(v, (uno.Enum, uno.Char)):
        return v.value
    if isinstance(v, uno.ByteSequence):
        return v.value.decode("latin-1")
    if isinstance(v, uno.Type):
        return v.typeName
    if isinstance(v, uno.Any):
        return to_json(v.value)
    return {"o": keep(v)}

def from_json(v):
    if isinstance(v, list):
        return tuple(from_json(x) for x in v)
    if isinstance(v, dict) and "b" in v:
        raw = v["b"].encode("latin-1")
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            return raw.decode("cp1251", errors="replace")
    if isinstance(v, dict):
        if v.get("o") not in handles:
            raise RuntimeError("the object no longer exists")
        return handles[v["o"]]
    return v

def alive():
    return office is not None and office.poll() is None and smgr is not None

def start(req):
    global office, profile, ctx, smgr
    if alive():
        return {"seconds": 0, "group": office.pid, "profile": profile}
    stop()
    began = time.time()
    # A profile of our own: a second runner on the machine starts a suite of
    # its own instead of handing its requests to ours.
    profile = tempfile.mkdtemp(prefix="kvel-office-")
    pipe = "kvel%d_%d" % (os.getpid(), int(began * 1000))
    office = subprocess.Popen(
        [req["soffice"], "--headless", "--invisible", "--nologo", "--norestore",
         "--nodefault", "--nolockcheck", "--accept=pipe,name=%s;urp;" % pipe,
         "-env:UserInstallation=" + uno.systemPathToFileUrl(profile)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    deadline = began + req.get("timeout", 120)
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except NoConnectException:
            if office.poll() is not None:
                stop()
                raise RuntimeError("the office suite ended while starting")
            if time.time() > deadline:
                stop()
                raise RuntimeError("the office suite did not answer in time")
            time.sleep(0.05)
    smgr = ctx.ServiceManager
    # The suite runs in a process group of its own, which the runner ends
    # when the suite stops answering.
    return {"seconds": time.time() - began, "group": office.pid, "profile": profile}

def stop():
    global office, profile, ctx, smgr
    handles.clear()
    if smgr is not None:
        try:
            smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx).terminate()
        except Exception:
            pass
    ctx = smgr = None
    if office is not None:
        try:
            office.wait(timeout=30)
        except Exception:
            office.kill()
            office.wait()
    office = None
    if profile:
        shutil.rmtree(profile, ignore_errors=True)
    profile = None

def need_office():
    if not alive():
        raise RuntimeError("the office suite is not running")

def handle(req):
    for i in req.get("drop", ()):
        handles.pop(i, None)
    op = req["op"]
    if op == "start":
        return start(req)
    if op == "stop":
        stop()
        return True
    if op == "ping":
        need_office()
        ctx.getServiceManager()
        return True
    if op == "smgr":
        need_office()
        return to_json(smgr)
    if op == "instance":
        need_office()
        return to_json(smgr.createInstanceWithContext(req["name"], ctx))
    if op == "struct":
        return to_json(uno.createUnoStruct(req["name"]))
    o = from_json({"o": req.get("id")})
    if op == "get":
        a = getattr(o, req["name"])
        if callable(a):
            a = a()
        return to_json(a)
    if op == "set":
        setattr(o, req["name"], from_json(req["value"]))
        return None
    if op == "call":
        return to_json(getattr(o, req["name"])(*[from_json(x) for x in req["args"]]))
    raise RuntimeError("unknown request " + op)

for line in sys.stdin:
    try:
        reply = json.dumps({"ok": handle(json.loads(line))})
    except Exception as e:
        text = getattr(e, "Message", None) or str(e) or type(e).__name__
        if isinstance(e, AttributeError):
            text = "unknown member: " + text
        reply = json.dumps({"err": str(text), "type": str(getattr(e, "typeName", type(e).__name__))})
    reply_to.write(reply + "\n")
    reply_to.flush()
stop()
)PY";

}  // namespace

// The view refers to a literal of static storage, so it stays valid for the whole process. In the
// script, from_json turns {"b": text} back into bytes with latin-1 and decodes them as UTF-8,
// falling back to cp1251 with replacement, while {"o": n} for a dropped handle raises "the object
// no longer exists". The get request calls the attribute when it is callable, so a UNO getter
// method answers like a property. The start request answers at once with 0 seconds while the suite
// is alive; otherwise it retries the connection every 50 ms until the deadline passes or the suite
// ends.
std::string_view helper_script() { return kScript; }

}  // namespace kvel::office
