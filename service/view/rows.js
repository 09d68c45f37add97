// The rows one stacked chart draws: a row per held snapshot, kept from tick to tick.

// Dygraphs keys its stacking by x value, and does so much faster for array indexes than for today's
// millisecond times (beyond 2^32); an x value is therefore milliseconds since `origin`, moved on before
// the values grow that large.
const kLargestOffsetMs = 2 ** 31;

// [x, value of each charted host..., value of all other hosts] per snapshot, values in bits/s when `bits`
// is set, otherwise bytes/s. A tick adds the rows of the new snapshots and drops those of the snapshots no
// longer held; only new charted hosts, another unit or a new run of the service build all rows again.
export class ChartRows {
  constructor(direction) {
    this.direction = direction;  // 'recv_speed' or 'send_speed'
    this.sumKey = direction === 'recv_speed' ? 'recvSum' : 'sendSum';
    this.rows = [];
    this.origin = 0;  // milliseconds since the epoch at x = 0
    this.addresses = [];
    this.factor = 8;
    this.lastSnapshot = null;  // the snapshot of the last row
  }

  // Brings the rows up to `snapshots` (a Traffic's) for the charted `addresses`; returns them.
  update(snapshots, addresses, bits) {
    const factor = bits ? 8 : 1;
    const newest = snapshots[snapshots.length - 1];
    const held = snapshots.lastIndexOf(this.lastSnapshot);
    if (!newest || held < 0 || factor !== this.factor || !sameList(addresses, this.addresses) ||
        newest.time.getTime() - this.origin >= kLargestOffsetMs) {
      this.rows = [];
      this.origin = newest ? snapshots[0].time.getTime() : 0;
      this.addresses = addresses;
      this.factor = factor;
    } else {
      this.rows.splice(0, this.rows.length - (held + 1));
    }
    for (let index = this.rows.length; index < snapshots.length; ++index) this.rows.push(this.row(snapshots[index]));
    this.lastSnapshot = newest || null;
    return this.rows;
  }

  // The time of an x value, milliseconds since the epoch.
  timeOf(x) {
    return this.origin + x;
  }

  row(snapshot) {
    const row = [snapshot.time.getTime() - this.origin];
    let charted = 0;
    for (const address of this.addresses) {
      const host = snapshot.byAddress.get(address);
      const value = host ? host[this.direction] : 0;
      charted += value;
      row.push(value * this.factor);
    }
    row.push((snapshot[this.sumKey] - charted) * this.factor);
    return row;
  }
}

function sameList(a, b) {
  return a.length === b.length && a.every((item, index) => item === b[index]);
}
