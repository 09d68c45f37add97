// The host table: one row per host of the newest snapshot, sortable by any column, filtered by name or address.
// Only the rows in and near the table's scrolled window are in the DOM, so a tick costs the same for 20 or
// 20 000 hosts; two gap rows of the right heights stand for the others.

import { formatBytes, speedText } from './format.js';

// The number of an IPv4 address text, for sorting addresses in their numeric order.
function addressNumber(address) {
  return address.split('.').reduce((number, part) => number * 256 + (Number(part) || 0), 0);
}

// The sort value of a host of each column; `nameOf(address)` gives a host's name.
const kSortValue = {
  name: (host, nameOf) => nameOf(host.address).toLowerCase(),
  address: (host) => addressNumber(host.address),
  recv_speed: (host) => host.recv_speed,
  send_speed: (host) => host.send_speed,
  recv_total: (host) => host.recv_total,
  send_total: (host) => host.send_total,
};
const kNumberLabels = ['Recv', 'Send', 'Recv total', 'Send total'];
// Rows drawn above and below the visible ones, so a short scroll shows no blank.
const kSpareRows = 8;
// The row height until one is measured (the style sheet gives all rows one fixed height).
const kGuessedRowHeight = 25;
// Columns that start sorted largest first when chosen.
const kDescendingFirst = new Set(['recv_speed', 'send_speed', 'recv_total', 'send_total']);

export class HostTable {
  // `onChange` is called when the user changes the order or the filter.
  constructor(table, filterInput, countText, onChange) {
    this.body = table.tBodies[0];
    this.box = table.parentElement;  // the scrolling box around the table
    this.gapAbove = this.body.insertRow();
    this.gapBelow = this.body.insertRow();
    for (const gap of [this.gapAbove, this.gapBelow]) {
      gap.className = 'gap';
      gap.insertCell().colSpan = 6;
    }
    this.lines = [];
    this.rows = [];
    this.bits = true;
    this.nameOf = () => '';
    this.colourOf = () => null;
    // Layout figures, read only when the user scrolls or the window changes size, never during a tick.
    this.rowHeight = 0;
    this.scrollTop = 0;
    this.viewHeight = 0;
    let drawPending = false;
    const redraw = () => {
      if (drawPending) return;
      drawPending = true;
      requestAnimationFrame(() => {
        drawPending = false;
        this.measure();
        this.draw();
      });
    };
    this.box.addEventListener('scroll', redraw, { passive: true });
    window.addEventListener('resize', () => {
      this.rowHeight = 0;
      redraw();
    });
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

  // Shows `hosts` (records of the service), speeds in bits/s when `bits` is set. `nameOf(address)` gives a
  // host's name ('' when it has none), `colourOf(address)` the chart colour of a charted host, otherwise null.
  render(hosts, nameOf, bits, colourOf) {
    this.nameOf = nameOf;
    this.rows = this.visibleRows(hosts);
    this.bits = bits;
    this.colourOf = colourOf;
    this.draw();
    this.countText.textContent = this.rows.length === hosts.length
      ? `${hosts.length} hosts` : `${this.rows.length} of ${hosts.length} hosts`;
  }

  // Reads the box's scroll position, the window's height (the box is never taller) and, once a row is
  // drawn, the row height.
  measure() {
    this.scrollTop = this.box.scrollTop;
    this.viewHeight = window.innerHeight;
    if (!this.rowHeight && this.lines.length) this.rowHeight = this.lines[0].row.getBoundingClientRect().height;
  }

  // Draws the rows in and near the scrolled window from the held rows.
  draw() {
    if (!this.viewHeight) this.measure();
    const rowHeight = this.rowHeight || kGuessedRowHeight;
    const first = Math.max(0, Math.min(this.rows.length, Math.floor(this.scrollTop / rowHeight) - kSpareRows));
    const end = Math.min(this.rows.length, first + Math.ceil(this.viewHeight / rowHeight) + 2 * kSpareRows);
    while (this.lines.length < end - first) this.lines.push(new Line(this.body, this.gapBelow));
    while (this.lines.length > end - first) this.lines.pop().remove();
    for (let index = first; index < end; ++index) {
      const host = this.rows[index];
      this.lines[index - first].show([
        this.nameOf(host.address), host.address, speedText(host.recv_speed, this.bits), speedText(host.send_speed, this.bits),
        formatBytes(host.recv_total, false), formatBytes(host.send_total, false)],
      this.colourOf(host.address));
    }
    this.gapAbove.style.height = `${first * rowHeight}px`;
    this.gapBelow.style.height = `${(this.rows.length - end) * rowHeight}px`;
    if (!this.rowHeight && this.lines.length) this.measure();
  }

  visibleRows(hosts) {
    const filter = this.filterInput.value.trim().toLowerCase();
    const nameOf = this.nameOf;
    let rows = filter
      ? hosts.filter((host) => host.address.includes(filter) || nameOf(host.address).toLowerCase().includes(filter))
      : hosts;
    if (this.sortKey) {
      const value = kSortValue[this.sortKey];
      const direction = this.descending ? -1 : 1;
      rows = rows.map((host) => [value(host, nameOf), host]);
      rows.sort((a, b) => (a[0] < b[0] ? -direction : a[0] > b[0] ? direction : 0));
      rows = rows.map((pair) => pair[1]);
    }
    return rows;
  }
}

// One table row: a colour swatch and six texts, each held in a text node that is rewritten only when its
// text changed (no markup is ever parsed, and an unchanged row costs no DOM work).
class Line {
  constructor(body, before) {
    this.row = document.createElement('tr');
    this.row.tabIndex = 0;  // Enter opens the host's panel, as a click does
    body.insertBefore(this.row, before);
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
      if (column === 0) this.row.cells[0].title = texts[0];  // the whole name where the cell cuts it short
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
