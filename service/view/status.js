// The status line: live, or stale since when and why.

import { clockText } from './format.js';

export class StatusLine {
  constructor(element) {
    this.element = element;
  }

  // Shows the service's own account (an /api/status answer) together with the newest snapshot held.
  // In flow mode the input's own sentences ("No flows from …") say why.
  showService(status, newest, hostCount) {
    const notes = status.flow_input ? status.flow_input.notes : [];
    if (!status.stale) {
      const when = newest ? ` · updated ${clockText(newest.time)}` : '';
      const flows = notes.map((note) => ` · ${note}`).join('');
      this.show('live', `Live · ${hostCount} hosts${when}${flows}`);
      return;
    }
    if (status.flow_input && status.flow_input.silent) {
      this.show('stale', notes.join(' · '));
      return;
    }
    const since = status.last_success ? new Date(status.last_success) : new Date(status.started);
    const why = status.last_error ? status.last_error.message : 'the router has not been read';
    this.show('stale', `Stale since ${clockText(since)}: ${why}`);
  }

  // Shows that the service itself could not be reached since `since` (a Date).
  showUnreachable(since, why) {
    this.show('stale', `Stale since ${clockText(since)}: ${why}`);
  }

  isStale() {
    return this.element.dataset.state === 'stale';
  }

  show(state, text) {
    this.element.dataset.state = state;
    if (this.element.textContent !== text) this.element.textContent = text;
    document.body.classList.toggle('stale', state === 'stale');
  }
}
