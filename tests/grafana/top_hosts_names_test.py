#!/usr/bin/env python3
"""The dashboard's top-hosts table names its hosts: promtool evaluates the table's totals query on
series of two routers that share an address, where some hosts have a name and some do not.

Usage: top_hosts_names_test.py DASHBOARD.json WORK_FOLDER (exit 77 without promtool).
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = "Top hosts by current speed"
SERVICE = 'instance="s:80"'


def table_query(dashboard, ref_id, routers):
    options = [item for router in routers for item in ("--var", "router=" + router)]
    output = subprocess.run([sys.executable, os.path.join(HERE, "dashboard_queries.py"), dashboard, *options,
                             "--var", "host=all", "--rate-interval", "5m"],
                            check=True, capture_output=True, text=True).stdout
    return next(q["expr"] for q in json.loads(output) if q["panel"] == TABLE and q["refId"] == ref_id)


def labels(router, address, name=None):
    pairs = ['address="%s"' % address, SERVICE, 'router="%s"' % router]
    if name:
        pairs.insert(2, 'name="%s"' % name)
    return "{" + ", ".join(pairs) + "}"


def main():
    dashboard, work = sys.argv[1], sys.argv[2]
    if shutil.which("promtool") is None:
        print("promtool is not installed")
        return 77
    os.makedirs(work, exist_ok=True)
    # Router a: 192.168.1.10 is "laptop", 192.168.1.11 has no name. Router b: its own
    # 192.168.1.10 without a name, and a name for 192.168.1.11, a host it does not have.
    series = [
        ("flowkeeper_host_received_bytes_total" + labels("a", "192.168.1.10"), "0+600x10"),
        ("flowkeeper_host_received_bytes_total" + labels("a", "192.168.1.11"), "0+60x10"),
        ("flowkeeper_host_received_bytes_total" + labels("b", "192.168.1.10"), "0+1200x10"),
        ("flowkeeper_host_info" + labels("a", "192.168.1.10", "laptop"), "1x10"),
        ("flowkeeper_host_info" + labels("b", "192.168.1.11", "printer"), "1x10"),
    ]
    received = {"a": [(labels("a", "192.168.1.10", "laptop"), 6000), (labels("a", "192.168.1.11"), 600)],
                "b": [(labels("b", "192.168.1.10"), 12000)]}
    cases = [(["all"], received["a"] + received["b"]), (["b"], received["b"]), (["a"], received["a"])]
    tests = {
        "rule_files": [],
        "evaluation_interval": "1m",
        "tests": [{
            "interval": "1m",
            "input_series": [{"series": name, "values": values} for name, values in series],
            "promql_expr_test": [{
                "expr": table_query(dashboard, "R", routers),
                "eval_time": "10m",
                "exp_samples": [{"labels": text, "value": value} for text, value in expected],
            } for routers, expected in cases],
        }],
    }
    path = os.path.join(work, "top-hosts-names-test.yml")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(tests, file, indent=1)
    return subprocess.run(["promtool", "test", "rules", path], check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
