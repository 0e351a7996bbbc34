#!/usr/bin/python3
"""Occurrences of recurrence rules computed by python-dateutil, a second implementation the
calendar's expansion is checked against.

Reads a JSON list of cases from the file named first: {"start": local "YYYY-MM-DDTHH:MM:SS",
"zone": IANA name, "rule": RRULE value, "horizon": UTC "YYYY-MM-DDTHH:MM:SSZ"}. Writes a JSON
list with, per case, the UTC starts ("YYYY-MM-DDTHH:MM:SSZ") strictly after the first start and
strictly before the horizon. The rule runs on wall-clock time in the zone, as iCalendar defines.
"""
import json
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

from dateutil.rrule import rrulestr


def occurrences(case):
    zone = ZoneInfo(case["zone"])
    start = datetime.fromisoformat(case["start"]).replace(tzinfo=zone)
    horizon = datetime.fromisoformat(case["horizon"].replace("Z", "+00:00"))
    rule = rrulestr(case["rule"], dtstart=start)
    out = []
    for t in rule:
        utc = t.astimezone(timezone.utc)
        if utc >= horizon:
            break
        if utc <= start.astimezone(timezone.utc):
            continue
        out.append(utc.strftime("%Y-%m-%dT%H:%M:%SZ"))
    return out


with open(sys.argv[1], encoding="utf-8") as f:
    cases = json.load(f)
json.dump([occurrences(c) for c in cases], sys.stdout)
