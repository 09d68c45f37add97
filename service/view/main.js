// The live view: fetches what changed once a second and shows it in the status line, summaries, charts and table.

import { getText, repeatEvery } from './api.js';
import { Charts } from './charts.js';
import { formatBytes, speedText } from './format.js';
import { Traffic } from './model.js';
import { HostPanel } from './peers.js';
import { StatusLine } from './status.js';
import { HostTable } from './table.js';
import { UsagePanel, kDayTotalsQuery, kMonthTotalsQuery, topHostsQuery } from './usage.js';

// How often the usage panel asks again: its figures change only with the service's saves.
const kUsageEveryMs = 60000;
// Without an answer for this long the view calls itself stale even while a request still waits.
const kStaleAfterMs = 3000;

const byId = (id) => document.getElementById(id);
const traffic = new Traffic();
const status = new StatusLine(byId('status'));
const charts = new Charts(byId('download-chart'), byId('download-readout'),
                          byId('upload-chart'), byId('upload-readout'));
const table = new HostTable(byId('host-table'), byId('filter'), byId('host-count'), renderTable);
const usage = new UsagePanel({
  days: byId('usage-days'), dayAxis: byId('usage-day-axis'), months: byId('usage-months'),
  monthAxis: byId('usage-month-axis'), top: byId('usage-top'), period: byId('usage-period'), note: byId('usage-note'),
});
const panel = new HostPanel({
  panel: byId('host-panel'), title: byId('panel-title'), address: byId('panel-address'), totals: byId('panel-totals'),
  note: byId('panel-note'), peers: byId('panel-peers'), services: byId('panel-services'), close: byId('panel-close'),
  windows: document.querySelectorAll('input[name="peer-window"]'),
});
let bits = true;
let lastAnswer = new Date();  // when the service last answered (or the page started)

function renderTable() {
  const newest = traffic.newest();
  table.render(newest ? newest.hosts : [], (address) => traffic.nameOf(address), bits,
               (address) => charts.colourOf(address));
}

function renderSummaries() {
  const newest = traffic.newest();
  if (!newest) return;
  byId('recv-summary').textContent = summaryText(newest.recvSum, newest.recvTotal);
  byId('send-summary').textContent = summaryText(newest.sendSum, newest.sendTotal);
}

function summaryText(speed, total) {
  return `${speedText(speed, bits) || '0'}, ${formatBytes(total, false) || '0'} in total`;
}

function renderTraffic() {
  renderSummaries();
  charts.update(traffic, bits);
  renderTable();
  if (panel.isOpen()) {
    panel.showHost(traffic.nameOf(panel.address), traffic.newest().byAddress.get(panel.address));
    panel.refresh();
  }
}

// A click on a host's row (or Enter on it) opens its panel.
function openPanelOf(row) {
  if (!row || row.classList.contains('gap') || !row.cells[1]) return;
  const address = row.cells[1].textContent;
  const newest = traffic.newest();
  panel.open(address, traffic.nameOf(address), newest ? newest.byAddress.get(address) : undefined);
}
const tableBody = byId('host-table').tBodies[0];
tableBody.addEventListener('click', (event) => openPanelOf(event.target.closest('tr')));
tableBody.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') openPanelOf(event.target.closest('tr'));
});

// Takes one round of answers; false when the history belongs to another run of the service.
function update(statusText, historyText) {
  const begun = performance.now();
  const history = JSON.parse(historyText);
  if (traffic.isFromAnotherRun(history)) return false;
  const before = traffic.seq;
  traffic.add(history);
  const newest = traffic.newest();
  status.showService(JSON.parse(statusText), newest, newest ? newest.hosts.length : 0);
  if (traffic.seq !== before) renderTraffic();
  performance.measure('view-update', { start: begun });
  return true;
}

async function tick() {
  try {
    const [statusText, historyText] = await Promise.all([
      getText('/api/status'), getText(`/api/history?since=${traffic.seq}`)]);
    lastAnswer = new Date();
    if (!update(statusText, historyText)) {
      // The service restarted: start again from everything it holds.
      traffic.reset();
      update(statusText, await getText('/api/history?since=0'));
    }
  } catch (error) {
    status.showUnreachable(lastAnswer, error.message);
  }
  // Keep the User Timing buffer small on a page that stays open for days.
  if (performance.getEntriesByName('view-update').length > 600) performance.clearMeasures('view-update');
}

for (const input of document.querySelectorAll('input[name="units"]')) {
  input.addEventListener('change', () => {
    bits = input.value === 'bits';
    renderTraffic();
  });
}
setInterval(() => {
  const silentMs = Date.now() - lastAnswer.getTime();
  if (silentMs > kStaleAfterMs && !status.isStale()) {
    status.showUnreachable(lastAnswer, `no answer for ${Math.round(silentMs / 1000)} s`);
  }
}, 500);
repeatEvery(1000, tick);
repeatEvery(kUsageEveryMs, async () => {
  try {
    const [dayText, monthText] = await Promise.all([getText(kDayTotalsQuery), getText(kMonthTotalsQuery)]);
    const byDay = JSON.parse(dayText);
    usage.show(byDay, JSON.parse(monthText), JSON.parse(await getText(topHostsQuery(byDay.from))));
  } catch (error) {
    usage.showProblem(error.message);
  }
});
