#!/usr/bin/env python3
"""The PromQL queries of a Grafana dashboard with its variables filled in, as Grafana fills them.

Prints either JSON, [{"panel": TITLE, "refId": REF, "expr": EXPR}, ...] with the variables'
queries as panels named "variable NAME", or (--rules) a Prometheus rules file holding every query
as a recording rule, for `promtool check rules`.

--filtered-by LABEL instead checks that every metric selector of every query, but the query of
the variable LABEL itself, matches LABEL=~"$LABEL", and lists those that do not.

Variables: --var NAME=VALUE (repeatable; a NAME given twice is a multi-value choice) or
--var NAME=all for the variable's All; Grafana's $__rate_interval, $__interval and $__range from
--rate-interval, --interval and --range.
"""
import argparse
import json
import re
import sys

REGEX_SPECIAL = re.compile(r"([\\^$*+?.()|{}\[\]/])")


def regex_escape(value):
    # Grafana's Prometheus data source escapes each value of a multi-value or All variable as a
    # regular expression inside a double-quoted PromQL string: one backslash doubled.
    return REGEX_SPECIAL.sub(r"\\\\\1", value)


def variable_value(variable, chosen):
    if chosen == ["all"] and variable.get("includeAll"):
        if "allValue" not in variable:
            sys.exit("variable %s has All but no allValue: Grafana would list every value" % variable["name"])
        return variable["allValue"]
    if not (variable.get("multi") or variable.get("includeAll")):
        if len(chosen) != 1:
            sys.exit("variable %s takes one value" % variable["name"])
        return chosen[0]
    escaped = [regex_escape(value) for value in chosen]
    return escaped[0] if len(escaped) == 1 else "(" + "|".join(escaped) + ")"


def fill(expr, values):
    def replace(match):
        name = match.group(1) or match.group(2)
        if name not in values:
            sys.exit("no value given for $%s in: %s" % (name, expr))
        return values[name]
    return re.sub(r"\$\{(\w+)\}|\$(\w+)", replace, expr)


def variable_query(variable):
    query = variable["query"]
    text = query["query"] if isinstance(query, dict) else query
    # label_values(SELECTOR, LABEL) is Grafana's; the selector is the PromQL it runs.
    match = re.fullmatch(r"\s*label_values\((.*),\s*\w+\)\s*", text, re.S)
    return match.group(1) if match else text


def unfiltered(queries, label):
    matcher = '%s=~"$%s"' % (label, label)
    for query in queries:
        if query["panel"] == "variable " + label:
            continue
        for match in re.finditer(r"\b([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})?", query["expr"]):
            if match.group(1).startswith("flowkeeper_") and matcher not in (match.group(2) or ""):
                yield "%s %s: %s" % (query["panel"], query["refId"], match.group(0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dashboard")
    parser.add_argument("--var", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--rate-interval", default="1m")
    parser.add_argument("--interval", default="15s")
    parser.add_argument("--range", default="6h")
    parser.add_argument("--rules", action="store_true")
    parser.add_argument("--filtered-by", metavar="LABEL")
    args = parser.parse_args()
    with open(args.dashboard, encoding="utf-8") as file:
        dashboard = json.load(file)

    variables = [v for v in dashboard.get("templating", {}).get("list", []) if v["type"] != "datasource"]
    queries = [{"panel": "variable " + v["name"], "refId": "", "expr": variable_query(v)}
               for v in variables if v["type"] == "query"]
    for panel in dashboard.get("panels", []):
        for target in panel.get("targets", []):
            queries.append({"panel": panel["title"], "refId": target["refId"], "expr": target["expr"]})
    if args.filtered_by:
        missing = list(unfiltered(queries, args.filtered_by))
        for line in missing:
            print("no %s=~\"$%s\" in %s" % (args.filtered_by, args.filtered_by, line))
        sys.exit(1 if missing else 0)

    chosen = {}
    for item in args.var:
        name, _, value = item.partition("=")
        chosen.setdefault(name, []).append(value)
    values = {"__rate_interval": args.rate_interval, "__interval": args.interval, "__range": args.range}
    for variable in variables:
        if variable["name"] not in chosen:
            sys.exit("no value given for the variable %s" % variable["name"])
        values[variable["name"]] = variable_value(variable, chosen[variable["name"]])
    for query in queries:
        query["expr"] = fill(query["expr"], values)

    if args.rules:
        rules = [{"record": "dashboard:query_%d" % i, "expr": query["expr"]} for i, query in enumerate(queries)]
        json.dump({"groups": [{"name": "dashboard", "rules": rules}]}, sys.stdout, indent=1)
    else:
        json.dump(queries, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
