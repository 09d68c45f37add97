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
    while (this.body.rows.length < rows.length) this.addRow();
    while (this.body.rows.length > rows.length) this.body.lastElementChild.remove();
    for (let index = 0; index < rows.length; ++index) {
      const host = rows[index];
      const cells = this.body.rows[index].cells;
      setText(cells[0].lastChild, host.name);
      setText(cells[1], host.address);
      setText(cells[2], speedText(host.recv_speed, bits));
      setText(cells[3], speedText(host.send_speed, bits));
      setText(cells[4], formatBytes(host.recv_total, false));
      setText(cells[5], formatBytes(host.send_total, false));
      const swatch = cells[0].firstChild;
      const colour = colourOf(host.address);
      if (swatch.dataset.colour !== (colour || '')) {
        swatch.dataset.colour = colour || '';
        swatch.style.backgroundColor = colour || 'transparent';
      }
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

  addRow() {
    const row = this.body.insertRow();
    const nameCell = row.insertCell();
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    nameCell.append(swatch, document.createTextNode(''));
    row.insertCell();
    for (const label of kNumberLabels) {
      const cell = row.insertCell();
      cell.className = 'number';
      cell.dataset.label = label;  // shown before the figure where the table is too narrow for its headers
    }
  }
}

// Sets the text of a cell or text node only when it changed (no markup is ever parsed).
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}
