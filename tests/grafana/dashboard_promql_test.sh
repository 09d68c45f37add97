#!/usr/bin/env bash
# Every query of the shipped Grafana dashboard, with its variables filled in as Grafana fills them,
# is valid PromQL: each filling becomes a rules file of recording rules that promtool checks.
# Usage: dashboard_promql_test.sh DASHBOARD.json WORK_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dashboard=$1
work=$2
command -v promtool >/dev/null || { echo "promtool is not installed"; exit 77; }
mkdir -p "$work"
# All routers and one host; two routers and all hosts; one router with a name that needs no escape.
fillings=(
  "--var router=all --var host=192.168.0.5 --range 1h --rate-interval 1m"
  "--var router=north --var router=south --var host=all --range 7d --rate-interval 4m"
  "--var router=main --var host=10.0.0.1 --var host=10.0.0.2 --range 30m --rate-interval 30s"
)
for i in "${!fillings[@]}"; do
  # shellcheck disable=SC2086  # each filling is a list of options
  python3 "$here/dashboard_queries.py" "$dashboard" ${fillings[$i]} --rules >"$work/queries-$i.yml"
  echo "${fillings[$i]}:"
  promtool check rules "$work/queries-$i.yml"
done
echo "Every selector matches router=~\"\$router\":"
python3 "$here/dashboard_queries.py" "$dashboard" --filtered-by router
echo "  yes"
