// The traffic the view knows: the last 100 snapshots of the service, the host names and each host's recent activity.

export const kHistoryLength = 100;

// One snapshot as the view keeps it.
// hosts: the service's host records in the service's order; byAddress: the same by address;
// sendSum, recvSum, sendTotal, recvTotal: the speeds and totals of all hosts added up.
function makeSnapshot(raw) {
  const byAddress = new Map();
  const snapshot = { seq: raw.seq, time: new Date(raw.time), hosts: raw.hosts, byAddress,
                     sendSum: 0, recvSum: 0, sendTotal: 0, recvTotal: 0 };
  for (const host of raw.hosts) {
    byAddress.set(host.address, host);
    snapshot.sendSum += host.send_speed;
    snapshot.recvSum += host.recv_speed;
    snapshot.sendTotal += host.send_total;
    snapshot.recvTotal += host.recv_total;
  }
  return snapshot;
}

// True when a host with `bytes` of activity ranks before `entry` ([address, bytes]): more bytes, or as many
// and the smaller address text.
function busier(address, bytes, entry) {
  return bytes > entry[1] || (bytes === entry[1] && address < entry[0]);
}

export class Traffic {
  constructor() {
    this.reset();
  }

  // Forgets everything (the service restarted).
  reset() {
    this.started = null;
    this.seq = 0;
    this.snapshots = [];
    this.names = new Map();
    // address -> bytes per second sent and received, added up over the held snapshots
    this.activity = new Map();
  }

  // True when `history` (an /api/history answer) comes from another run of the service than the held snapshots.
  isFromAnotherRun(history) {
    return this.started !== null && history.started !== this.started;
  }

  // Takes the new snapshots and names of an /api/history answer, dropping the oldest beyond 100.
  // Snapshots that do not follow the held ones (the service counts from 1 again) replace them.
  add(history) {
    const first = history.snapshots[0];
    if (this.isFromAnotherRun(history) || (first && first.seq <= this.seq)) this.reset();
    this.started = history.started;
    for (const [address, name] of Object.entries(history.names)) this.names.set(address, name);
    for (const raw of history.snapshots) {
      const snapshot = makeSnapshot(raw);
      this.snapshots.push(snapshot);
      this.count(snapshot, 1);
      this.seq = snapshot.seq;
    }
    while (this.snapshots.length > kHistoryLength) this.count(this.snapshots.shift(), -1);
  }

  newest() {
    return this.snapshots.length ? this.snapshots[this.snapshots.length - 1] : null;
  }

  nameOf(address) {
    return this.names.get(address) || '';
  }

  // Up to `count` addresses with the most traffic over the held snapshots, busiest first; idle hosts are left out.
  // A selection of the top `count`, not a sort of all hosts: a tick asks this of a thousand hosts.
  busiest(count) {
    if (count <= 0) return [];
    const top = [];  // [address, bytes] of the busiest so far, busiest first
    for (const [address, bytes] of this.activity) {
      if (bytes <= 0 || (top.length === count && !busier(address, bytes, top[count - 1]))) continue;
      let at = top.length;
      while (at > 0 && busier(address, bytes, top[at - 1])) --at;
      top.splice(at, 0, [address, bytes]);
      if (top.length > count) top.pop();
    }
    return top.map((entry) => entry[0]);
  }

  count(snapshot, sign) {
    for (const host of snapshot.hosts) {
      const bytes = (this.activity.get(host.address) || 0) + sign * (host.send_speed + host.recv_speed);
      if (bytes === 0 && sign < 0) this.activity.delete(host.address);
      else this.activity.set(host.address, bytes);
    }
  }
}
