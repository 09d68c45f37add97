// The stacked download and upload charts: the 29 busiest hosts plus "Other" over the held snapshots.

import { fillStackedAreas } from './areas.js';
import { speedText, clockText } from './format.js';
import { ChartRows } from './rows.js';

export const kChartHosts = 29;
// Colours of the hosts' areas; a host keeps its colour while it stays on the charts.
const kPalette = [
  '#00cc00', '#0066b3', '#ff8000', '#ffcc00', '#330099', '#990099', '#ccff00', '#ff0000', '#808080',
  '#008f00', '#00487d', '#b35a00', '#b38f00', '#6b006b', '#8fb300', '#b30000', '#bebebe', '#80ff80',
  '#80c9ff', '#ffc080', '#ffe680', '#aa80ff', '#ee00cc', '#ff8080', '#666600', '#ffbfff', '#00ffcc',
  '#cc6699', '#999900',
];
const kOtherColour = '#404040';
const kOtherLabel = 'other';

// Gives each charted host a palette slot and keeps it while the host stays among the charted ones.
class ColourSlots {
  constructor() {
    this.slotOf = new Map();  // address -> palette index
  }

  // The charted addresses ordered by slot, after freeing the slots of hosts no longer charted.
  assign(addresses) {
    const wanted = new Set(addresses);
    for (const address of this.slotOf.keys()) if (!wanted.has(address)) this.slotOf.delete(address);
    const used = new Set(this.slotOf.values());
    let free = 0;
    for (const address of addresses) {
      if (this.slotOf.has(address)) continue;
      while (used.has(free)) ++free;
      this.slotOf.set(address, free);
      used.add(free);
    }
    return [...this.slotOf.keys()].sort((a, b) => this.slotOf.get(a) - this.slotOf.get(b));
  }
}

// Dygraphs' legend writes markup with inline styles, which the page's security policy refuses; each chart
// shows its own plain-text readout instead.
Dygraph.PLUGINS = Dygraph.PLUGINS.filter((plugin) => plugin !== Dygraph.Plugins.Legend);

// One chart: a Dygraph drawn into `plot`, with the host and value under the mouse written into `readout`.
class StackedChart {
  constructor(plot, readout, direction) {
    this.readout = readout;
    this.rows = new ChartRows(direction);
    this.series = [];  // label -> {name, address} of column label index
    this.bits = true;
    this.graph = new Dygraph(plot, [[0, 0]], {
      labels: ['time', kOtherLabel],
      stackedGraph: true,
      plotter: [fillStackedAreas, Dygraph.Plotters.linePlotter],
      fillAlpha: 0.85,
      strokeWidth: 0.5,
      highlightSeriesOpts: { strokeWidth: 1.5 },
      highlightSeriesBackgroundAlpha: 1,
      interactionModel: {},
      axes: {
        x: {
          // The x values count milliseconds from the rows' origin; the ticks fall on times of day.
          ticker: (from, to, pixels, options, graph) => Dygraph.dateTicker(
            this.rows.timeOf(from), this.rows.timeOf(to), pixels, options, graph)
            .map((tick) => ({ ...tick, v: tick.v - this.rows.timeOf(0) })),
          axisLabelFormatter: (date) => clockText(date), axisLabelWidth: 64, pixelsPerLabel: 80,
        },
        y: { axisLabelFormatter: (value) => this.axisText(value), axisLabelWidth: 78, pixelsPerLabel: 28 },
      },
      highlightCallback: (event, x, points, row, label) => this.showValue(row, label),
      unhighlightCallback: () => { this.readout.textContent = ''; },
    });
  }

  axisText(value) {
    return value === 0 ? '0' : speedText(this.bits ? value / 8 : value, this.bits);
  }

  // Redraws from `traffic` with the charted `addresses` (in stacking order) in `colours`.
  update(traffic, addresses, colours, bits) {
    const rows = this.rows.update(traffic.snapshots, addresses, bits);
    this.series = addresses.map((address) => ({ address, name: traffic.nameOf(address) }));
    this.bits = bits;
    if (rows.length === 0) return;
    const labels = ['time', ...addresses.map((address, index) => `host${index}`), kOtherLabel];
    this.graph.updateOptions({ file: rows, labels, colors: [...colours, kOtherColour] });
  }

  // The readout of the host `label` at row `row`: name, address, value and time, as plain text.
  showValue(row, label) {
    const values = this.rows.rows[row];
    if (!values) return;
    const column = label === kOtherLabel ? this.series.length : Number(label.slice(4));
    const host = this.series[column];
    const who = !host ? 'Other' : host.name ? `${host.name} (${host.address})` : host.address;
    const value = values[column + 1] / (this.bits ? 8 : 1);
    const time = clockText(new Date(this.rows.timeOf(values[0])));
    this.readout.textContent = `${who}: ${speedText(value, this.bits) || '0'} at ${time}`;
  }
}

export class Charts {
  constructor(downloadPlot, downloadReadout, uploadPlot, uploadReadout) {
    this.slots = new ColourSlots();
    this.download = new StackedChart(downloadPlot, downloadReadout, 'recv_speed');
    this.upload = new StackedChart(uploadPlot, uploadReadout, 'send_speed');
  }

  // The colour of `address` while it is charted, otherwise null.
  colourOf(address) {
    const slot = this.slots.slotOf.get(address);
    return slot === undefined ? null : kPalette[slot];
  }

  update(traffic, bits) {
    const addresses = this.slots.assign(traffic.busiest(kChartHosts));
    const colours = addresses.map((address) => this.colourOf(address));
    this.download.update(traffic, addresses, colours, bits);
    this.upload.update(traffic, addresses, colours, bits);
  }
}
