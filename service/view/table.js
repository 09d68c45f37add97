// The host table: one row per host of the newest snapshot, sortable by any column, filtered by name or address.

import { formatBytes, speedText } from './format.js';

// The number of an IPv4 address text, for sorting addresses in their numeric order.
function addressNumber(address) {
  return address.split('.').reduce((number, part) => number * 256 + (Number(part) || 0), 0);
}

const kSortValue = {
  name: (row) => row.name.toLowerCase(),
  address: (row) => addressNumber(row.address),
  recv_speed: (row) => row.recv_speed,
  send_speed: (row) => row.send_speed,
  recv_total: (row) => row.recv_total,
  send_total: (row) => row.send_total,
};
const kNumberLabels = ['Recv', 'Send', 'Recv total', 'Send total'];
// Columns that start sorted largest first when chosen.
const kDescendingFirst = new Set(['recv_speed', 'send_speed', 'recv_total', 'send_total']);

export class HostTable {
  // `onChange` is called when the user changes the order or the filter.
  constructor(table, filterInput, countText, onChange) {
    this.body = table.tBodies[0];
    this.lines = [];
    this.headers = [...table.tHead.rows[0].cells];
    this.filterInput = filterInput;
    this.countText = countText;
    this.sortKey = null;  // null: the service's order (most data transferred first)
    this.descending = false;
    for (const header of this.headers) {
      header.querySelector('button').addEventListener('click', () => {
        this.sortBy(header.dataset.key);
        onChange();
      });
    }
    filterInput.addEventListener('input', onChange);
  }

  sortBy(key) {
    this.descending = key === this.sortKey ? !this.descending : kDescendingFirst.has(key);
    this.sortKey = key;
    for (const header of this.headers) {
      const sorted = header.dataset.key === key;
      if (sorted) header.setAttribute('aria-sort', this.descending ? 'descending' : 'ascending');
      else header.removeAttribute('aria-sort');
    }
  }

  // Shows `hosts` (records of the service with their `name`), speeds in bits/s when `bits` is set.
  // `colourOf(address)` gives the chart colour of a charted host, otherwise null.
  render(hosts, bits, colourOf) {
    const rows = this.visibleRows(hosts);
    while (this.lines.length < rows.length) this.lines.push(new Line(this.body));
    while (this.lines.length > rows.length) this.lines.pop().remove();
    for (let index = 0; index < rows.length; ++index) {
      const host = rows[index];
      this.lines[index].show([
        host.name, host.address, speedText(host.recv_speed, bits), speedText(host.send_speed, bits),
        formatBytes(host.recv_total, false), formatBytes(host.send_total, false)],
      colourOf(host.address));
    }
    this.countText.textContent = rows.length === hosts.length
      ? `${hosts.length} hosts` : `${rows.length} of ${hosts.length} hosts`;
  }

  visibleRows(hosts) {
    const filter = this.filterInput.value.trim().toLowerCase();
    let rows = filter
      ? hosts.filter((host) => host.address.includes(filter) || host.name.toLowerCase().includes(filter))
      : hosts;
    if (this.sortKey) {
      const value = kSortValue[this.sortKey];
      const direction = this.descending ? -1 : 1;
      rows = rows.map((host) => [value(host), host]);
      rows.sort((a, b) => (a[0] < b[0] ? -direction : a[0] > b[0] ? direction : 0));
      rows = rows.map((pair) => pair[1]);
    }
    return rows;
  }
}

// One table row: a colour swatch and six texts, each held in a text node that is rewritten only when its
// text changed (no markup is ever parsed, and an unchanged row costs no DOM work).
class Line {
  constructor(body) {
    this.row = body.insertRow();
    this.swatch = document.createElement('span');
    this.swatch.className = 'swatch';
    this.colour = null;
    this.texts = ['', '', '', '', '', ''];
    this.nodes = this.texts.map(() => document.createTextNode(''));
    for (let column = 0; column < 6; ++column) {
      const cell = this.row.insertCell();
      if (column === 0) cell.append(this.swatch);
      if (column >= 2) {
        cell.className = 'number';
        cell.dataset.label = kNumberLabels[column - 2];  // shown before the figure on narrow screens
      }
      cell.append(this.nodes[column]);
    }
  }

  show(texts, colour) {
    for (let column = 0; column < 6; ++column) {
      if (this.texts[column] === texts[column]) continue;
      this.texts[column] = texts[column];
      this.nodes[column].data = texts[column];
    }
    if (this.colour !== colour) {
      this.colour = colour;
      this.swatch.style.backgroundColor = colour || 'transparent';
    }
  }

  remove() {
    this.row.remove();
  }
}
