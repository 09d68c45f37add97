// Texts of numbers and times as the view shows them: two decimals, digits grouped by three.

const kKiB = 1024;
const kMiB = 1048576;
const kGiB = 1073741824;

// `value` rounded to two decimals (halves away from zero), e.g. "1,023.98".
export function fixed2(value) {
  const cents = Math.round(Math.abs(value) * 100);
  const whole = Math.floor(cents / 100);
  const fraction = cents % 100;
  const sign = value < 0 && cents !== 0 ? '-' : '';
  return sign + grouped(whole) + (fraction < 10 ? '.0' : '.') + fraction;
}

function grouped(whole) {
  const digits = String(whole);
  let text = '';
  for (let end = digits.length; end > 0; end -= 3) {
    text = digits.slice(Math.max(0, end - 3), end) + (text ? ',' + text : '');
  }
  return text;
}

// A byte count in kB, MB or GB (1024 to the kilo); an empty text for 0.
export function formatBytes(value, perSecond) {
  if (value === 0) return '';
  let text;
  if (value >= kGiB) text = fixed2(value / kGiB) + ' GB';
  else if (value >= kMiB) text = fixed2(value / kMiB) + ' MB';
  else text = fixed2(value / kKiB) + ' kB';
  return perSecond ? text + '/s' : text;
}

// A byte count as bits in kb, Mb or Gb (1000 to the kilo); an empty text for 0.
export function formatBits(value, perSecond) {
  if (value === 0) return '';
  const bits = value * 8;
  let text;
  if (bits >= 1e9) text = fixed2(bits / 1e9) + ' Gb';
  else if (bits >= 1e6) text = fixed2(bits / 1e6) + ' Mb';
  else text = fixed2(bits / 1e3) + ' kb';
  return perSecond ? text + '/s' : text;
}

// A speed in bytes per second, in bits/s when `bits` is set, otherwise bytes/s.
export function speedText(bytesPerSecond, bits) {
  return bits ? formatBits(bytesPerSecond, true) : formatBytes(bytesPerSecond, true);
}

// The local time of day as hh:mm:ss.
export function clockText(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}
