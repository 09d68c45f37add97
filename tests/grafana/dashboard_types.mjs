// Writes a TypeScript file that assigns a Grafana dashboard's JSON to the dashboard types of
// @grafana/schema: the whole dashboard to Dashboard, and each panel, once more, to a panel whose
// options and custom field settings are those of its panel type. tsc then rejects a missing
// required key, a misspelt key (object literals get excess-property checks, which an imported
// JSON module does not) and a value outside its type. Enumerations are compared by their JSON
// values, as Grafana reads them.
// Usage: node dashboard_types.mjs DASHBOARD.json OUTPUT.ts
import { readFileSync, writeFileSync } from 'node:fs';

const [dashboardPath, outputPath] = process.argv.slice(2);
if (!dashboardPath || !outputPath) {
  console.error('usage: node dashboard_types.mjs DASHBOARD.json OUTPUT.ts');
  process.exit(2);
}
const dashboard = JSON.parse(readFileSync(dashboardPath, 'utf8'));

// Each panel type the dashboard may use: the module of its options, and whether it has custom field settings.
const panelTypes = {
  table: { module: 'table/panelcfg/x/TablePanelCfg_types.gen', fieldConfig: true },
  timeseries: { module: 'timeseries/panelcfg/x/TimeSeriesPanelCfg_types.gen', fieldConfig: true },
  bargauge: { module: 'bargauge/panelcfg/x/BarGaugePanelCfg_types.gen', fieldConfig: false },
  'state-timeline': { module: 'statetimeline/panelcfg/x/StateTimelinePanelCfg_types.gen', fieldConfig: true },
};
const alias = (type) => type.replace(/[^A-Za-z]/g, '_');

const lines = [
  "import type { Dashboard, DataQuery, FieldConfig, FieldConfigSource, Panel } from '@grafana/schema';",
];
const used = new Set((dashboard.panels ?? []).map((panel) => panel.type));
for (const type of used) {
  if (!(type in panelTypes)) {
    console.error(`${dashboardPath}: panel type "${type}" has no options type listed in dashboard_types.mjs`);
    process.exit(1);
  }
  lines.push(`import type * as ${alias(type)} from '@grafana/schema/dist/esm/raw/composable/${panelTypes[type].module}';`);
}
lines.push(`
// T with every enumeration replaced by its values, as they stand in JSON.
type Json<T> = T extends string ? \`\${T}\`
  : T extends number | boolean | null | undefined ? T
  : T extends Array<infer E> ? Array<Json<E>>
  : T extends object ? { [K in keyof T]: Json<T[K]> }
  : T;

interface PrometheusQuery extends DataQuery {
  expr: string;
  legendFormat?: string;
  instant?: boolean;
  range?: boolean;
  format?: 'time_series' | 'table' | 'heatmap';
}

type TypedPanel<Options, Custom> = Json<Omit<Panel, 'options' | 'fieldConfig' | 'targets'> & {
  options: Options;
  fieldConfig: Omit<FieldConfigSource, 'defaults'> & { defaults: Omit<FieldConfig, 'custom'> & { custom?: Custom } };
  targets: PrometheusQuery[];
}>;

export const dashboard: Json<Dashboard> = ${JSON.stringify(dashboard, null, 1)};
`);
(dashboard.panels ?? []).forEach((panel, i) => {
  const type = alias(panel.type);
  const custom = panelTypes[panel.type].fieldConfig ? `${type}.FieldConfig` : 'Record<string, never>';
  lines.push(`export const panel${i}: TypedPanel<${type}.Options, ${custom}> = ${JSON.stringify(panel, null, 1)};`);
});
writeFileSync(outputPath, lines.join('\n') + '\n');
