// The usage panel: bytes per day of the billing month, per billing month of the last year, and the month's top hosts.

import { formatBytes } from './format.js';

// How many of the month's busiest hosts the panel lists.
export const kTopHosts = 10;

// The /api/usage queries behind the panel: the service adds up every host's bytes per period and picks the
// busiest hosts, so an answer holds a few dozen rows however many hosts there are.
export const kDayTotalsQuery = '/api/usage?by=day&group=total';
export const kMonthTotalsQuery = '/api/usage?by=month&group=total';
// The busiest hosts of the billing month that begins on `monthStart` ("YYYY-MM-DD").
export function topHostsQuery(monthStart) {
  return `/api/usage?by=month&from=${monthStart}&top=${kTopHosts}`;
}

// Days since 1970-01-01 of a "YYYY-MM-DD" text, and back: plain calendar arithmetic, free of time zones.
function dayNumber(date) {
  const [year, month, day] = date.split('-').map(Number);
  return Date.UTC(year, month - 1, day) / 86400000;
}
function dateText(dayCount) {
  return new Date(dayCount * 86400000).toISOString().slice(0, 10);
}

// The first day of the billing month that holds `date`, when billing months start on `billingDay`.
function billingMonthOf(date, billingDay) {
  let [year, month, day] = date.split('-').map(Number);
  if (day < billingDay) month -= 1;
  if (month === 0) { month = 12; year -= 1; }
  return `${year}-${String(month).padStart(2, '0')}-${String(billingDay).padStart(2, '0')}`;
}

function nextBillingMonth(start) {
  let [year, month, day] = start.split('-').map(Number);
  month += 1;
  if (month === 13) { month = 1; year += 1; }
  return `${year}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

// The periods of an /api/usage answer of totals in order, each with the bytes all hosts received and sent in it
// (none for a period without a row).
function periodTotals(answer, periods) {
  const totals = new Map(periods.map((period) => [period, { period, received: 0, sent: 0 }]));
  for (const row of answer.rows) {
    const total = totals.get(row.period);
    if (!total) continue;
    total.received += row.received;
    total.sent += row.sent;
  }
  return [...totals.values()];
}

function dayPeriods(answer) {
  const periods = [];
  for (let day = dayNumber(answer.from); day <= dayNumber(answer.to); ++day) periods.push(dateText(day));
  return periods;
}

function monthPeriods(answer) {
  const last = billingMonthOf(answer.to, answer.billing_day);
  const periods = [];
  for (let month = billingMonthOf(answer.from, answer.billing_day); month <= last; month = nextBillingMonth(month)) {
    periods.push(month);
  }
  return periods;
}

// A bar chart of periods in `box`: one bar a period, received stacked under sent, its figures in its title.
function showBars(box, axis, totals, periodText) {
  const largest = Math.max(1, ...totals.map((total) => total.received + total.sent));
  box.replaceChildren(...totals.map((total) => {
    const bar = document.createElement('div');
    bar.className = 'bar-slot';
    bar.title = `${periodText(total.period)}: received ${formatBytes(total.received, false) || '0'}, ` +
                `sent ${formatBytes(total.sent, false) || '0'}`;
    for (const [part, bytes] of [['received', total.received], ['sent', total.sent]]) {
      const piece = document.createElement('div');
      piece.className = part;
      piece.style.height = `${(100 * bytes) / largest}%`;
      bar.append(piece);
    }
    return bar;
  }));
  const [first, last] = [totals[0], totals[totals.length - 1]];
  axis.replaceChildren(...[first, last].map((total) => {
    const label = document.createElement('span');
    label.textContent = total ? periodText(total.period) : '';
    return label;
  }));
}

function cell(className, text, label) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = text;
  if (label) span.dataset.label = label;
  return span;
}

export class UsagePanel {
  constructor(elements) {
    this.elements = elements;  // {days, dayAxis, months, monthAxis, top, period, note}
  }

  // Shows the answers of the day totals (the billing month), the month totals (the last year) and the top hosts.
  show(byDay, byMonth, busiest) {
    const { days, dayAxis, months, monthAxis, top, period, note } = this.elements;
    period.textContent = `billing month from ${byDay.from}`;
    note.textContent = '';
    showBars(days, dayAxis, periodTotals(byDay, dayPeriods(byDay)), (day) => day);
    showBars(months, monthAxis, periodTotals(byMonth, monthPeriods(byMonth)), (month) => `from ${month}`);
    const hosts = busiest.rows;
    top.replaceChildren(...hosts.map((host) => {
      const item = document.createElement('li');
      item.append(cell('name', host.name), cell('address', host.address),
                  cell('number', formatBytes(host.received, false) || '0', 'Recv'),
                  cell('number', formatBytes(host.sent, false) || '0', 'Sent'));
      return item;
    }));
    if (hosts.length === 0) note.textContent = 'Nothing counted in this billing month yet.';
  }

  // Keeps what is shown and says why it could not be brought up to date.
  showProblem(message) {
    this.elements.note.textContent = `Usage not brought up to date: ${message}`;
  }
}
