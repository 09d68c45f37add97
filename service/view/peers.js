// A host's panel: its name, totals, and the remote peers and services it talks to, from /api/peers.

import { getAnswer } from './api.js';
import { clockText, formatBytes } from './format.js';

const bytesText = (bytes) => formatBytes(bytes, false) || '0';

function text(tag, className, content) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  element.textContent = content;
  return element;
}

// A bar of the line's bytes against the list's largest: received, then sent.
function bar(line, largest) {
  const box = document.createElement('span');
  box.className = 'peer-bar';
  for (const [part, bytes] of [['received', line.received], ['sent', line.sent]]) {
    const piece = document.createElement('span');
    piece.className = part;
    piece.style.width = `${(100 * bytes) / largest}%`;
    box.append(piece);
  }
  return box;
}

// Fills `body` (a tbody) with one row a line: its label, a bar, sent, received and how far they may be over.
function showLines(body, lines, label) {
  const largest = Math.max(1, ...lines.map((line) => line.sent + line.received));
  body.replaceChildren(...lines.map((line) => {
    const row = document.createElement('tr');
    const [main, detail] = label(line);
    const what = document.createElement('td');
    what.className = 'what';
    what.append(text('span', 'main', main));
    if (detail) what.append(text('span', 'detail', detail));
    const graph = document.createElement('td');
    graph.className = 'graph';
    graph.append(bar(line, largest));
    row.append(what, graph, text('td', 'number', bytesText(line.sent)), text('td', 'number', bytesText(line.received)),
               text('td', 'number error', line.error ? `≤ ${bytesText(line.error)}` : ''));
    if (line.error) row.title = `Sent and received may each be over by up to ${bytesText(line.error)}`;
    return row;
  }));
}

export class HostPanel {
  // `elements`: {panel, title, address, totals, note, peers, services, close, windows (radio inputs)}.
  constructor(elements) {
    this.elements = elements;
    this.address = null;
    this.window = '100s';
    this.asked = 0;  // the number of the newest request; older answers are dropped
    elements.close.addEventListener('click', () => this.close());
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.address) this.close();
    });
    for (const input of elements.windows) {
      input.addEventListener('change', () => {
        this.window = input.value;
        this.refresh();
      });
    }
  }

  isOpen() {
    return this.address !== null;
  }

  // Opens the panel on the host at `address`; `host` is its record of the newest snapshot, `name` its name.
  open(address, name, host) {
    const { panel, peers, services, note } = this.elements;
    if (this.address !== address) {
      peers.replaceChildren();
      services.replaceChildren();
      note.textContent = 'Loading…';
    }
    this.address = address;
    panel.hidden = false;
    this.showHost(name, host);
    this.elements.close.focus({ preventScroll: true });
    this.refresh();
  }

  close() {
    this.address = null;
    this.asked += 1;
    this.elements.panel.hidden = true;
  }

  // The host's name and totals, from the view's newest snapshot (no record: the host left the table).
  showHost(name, host) {
    const { title, address, totals } = this.elements;
    title.textContent = name || this.address;
    address.textContent = name ? this.address : '';
    totals.textContent = host
      ? `Received ${bytesText(host.recv_total)}, sent ${bytesText(host.send_total)} in total`
      : 'Not in the table now';
  }

  // Asks the service again for the open host's lists.
  async refresh() {
    if (!this.address) return;
    const asked = ++this.asked;
    const path = `/api/peers?address=${encodeURIComponent(this.address)}&window=${this.window}`;
    const { note } = this.elements;
    try {
      const answer = await getAnswer(path);
      if (asked !== this.asked) return;
      if (!answer.ok) {
        let reason = `status ${answer.status}`;
        try {
          reason = JSON.parse(answer.text).error || reason;
        } catch {
          // not JSON: the status says enough
        }
        this.showLists(null);
        note.textContent = `No peers to show: ${reason}`;
        return;
      }
      this.showLists(JSON.parse(answer.text));
    } catch (error) {
      if (asked === this.asked) note.textContent = `Peers not brought up to date: ${error.message}`;
    }
  }

  showLists(answer) {
    const { peers, services, note } = this.elements;
    if (!answer) {
      peers.replaceChildren();
      services.replaceChildren();
      return;
    }
    showLines(peers, answer.peers, (line) => [line.address, '']);
    showLines(services, answer.services, (line) => [`${line.protocol} ${line.port}`, line.name]);
    if (answer.tracked === false) {
      note.textContent = `Peers not kept for this host: ${answer.reason}`;
      return;
    }
    const span = answer.window === 'today'
      ? `today since ${clockText(new Date(answer.from))}`
      : `over the last ${Math.round((new Date(answer.to) - new Date(answer.from)) / 1000)} seconds`;
    note.textContent = answer.peers.length ? `Bytes ${span}` : `No flows of this host ${span}`;
  }
}
