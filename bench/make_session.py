#!/usr/bin/env python3
"""Writes a session folder for measuring the review in the real program.

    make_session.py FOLDER recorded STEPS   steps as a recording writes them: three action
                                            lines and their click points each, in the
                                            store's layout (two-space indent, CR LF)
    make_session.py FOLDER minimal LIMIT    steps of their three required members only,
                                            as many as fit in LIMIT bytes

The frames the steps name are not written: the review shows "no image" for them, so
what is measured is the records' own cost.
"""
import json
import sys


def recorded(count):
    steps = []
    for i in range(1, count + 1):
        h, m, s = (i // 3600) % 24, (i // 60) % 60, i % 60
        t = f"{h:02d}:{m:02d}:{s:02d}"
        steps.append({
            "index": i,
            "timestamp": f"2026-12-17T{t}",
            "image": f"step_{i:05d}.png",
            "comment": "",
            "reason": "action",
            "window": "Downhole Configurator 4.2 - Tool string setup [PCT-4410] - Field Service Edition (licensed)",
            "actions": [
                f"1.  {t}  Click \"Gauge range\" (combo box) in \"Tool string setup\"",
                f"2.  {t}  Click \"0 - 15000 psi\" (list item) in \"Gauge range\"",
                f"3.  {t}  Click \"Apply\" (button) in \"Tool string setup\"",
            ],
            "included": True,
            "origin": [0, 0],
            "clicks": [[412, 230], [418, 262], [1210, 846]],
        })
    top = {
        "meta": {"object": "Well 7", "device": "PCT-4410", "operator": "A. Operator"},
        "started_at": "2026-12-17T00:00:00",
        "finished_at": "2026-12-18T00:00:00",
        "steps": steps,
    }
    return json.dumps(top, indent=2, ensure_ascii=False).replace("\n", "\r\n").encode()


def minimal(limit):
    parts = []
    size = len('{"steps":[]}')
    i = 1
    while True:
        one = '{"index":%d,"timestamp":"","image":""}' % i
        if size + len(one) + 1 > limit:
            break
        parts.append(one)
        size += len(one) + 1
        i += 1
    return ('{"steps":[' + ",".join(parts) + "]}").encode()


def main():
    folder, kind, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = recorded(n) if kind == "recorded" else minimal(n)
    with open(folder + "/session.json", "wb") as f:
        f.write(data)
    print(f"{folder}/session.json: {len(data)} bytes")


if __name__ == "__main__":
    main()
