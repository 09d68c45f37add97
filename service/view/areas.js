// The filled areas of a stacked chart, drawn in one pass as a dygraphs plotter.

// Fills each series' area from its line down to the line of the series stacked below it (the next one in
// the chart's order) or, for the lowest, to the axis. All series hold the same x values, one point a row,
// so the lower edge of an area is the previous area's top edge point by point. Dygraphs calls a plotter
// once per series; the areas are all drawn on the first call, and not when one series is highlighted.
export function fillStackedAreas(e) {
  if (e.singleSeriesName || e.seriesIndex !== 0) return;
  const context = e.drawingContext;
  const area = e.plotArea;
  const colours = e.dygraph.getColors();
  const axisShare = Math.min(1, Math.max(0, 1 + e.axis.minyval * e.axis.yscale));
  const axisY = area.y + area.h * axisShare;
  context.globalAlpha = e.dygraph.getNumericOption('fillAlpha');
  let below = null;
  for (let series = e.allSeriesPoints.length - 1; series >= 0; --series) {
    const points = e.allSeriesPoints[series];
    if (points.length === 0) continue;
    const last = points.length - 1;
    const lowerEdge = (index) => (below && below[index] ? below[index].canvasy : axisY);
    context.fillStyle = colours[series];
    context.beginPath();
    context.moveTo(points[0].canvasx, lowerEdge(0));
    for (const point of points) context.lineTo(point.canvasx, point.canvasy);
    for (let index = last; index >= 0; --index) context.lineTo(points[index].canvasx, lowerEdge(index));
    context.fill();
    below = points;
  }
}
