// The number texts of the grid and the summaries: bytes, bits and speeds.
#include "viewer/number_format.h"

namespace flowlens {

namespace {

QString WithUnit(double number, const char* unit, bool per_second, const QLocale& locale) {
  QString text = FormatNumber(number, locale) + u' ' + QLatin1String(unit);
  if (per_second) text += QLatin1String("/s");
  return text;
}

}  // namespace

QLocale WithGrouping(QLocale locale) {
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::NumberOptions(QLocale::OmitGroupSeparator));
  return locale;
}

QString FormatNumber(double value, const QLocale& locale) {
  if (locale.numberOptions().testFlag(QLocale::OmitGroupSeparator)) return WithGrouping(locale).toString(value, 'f', 2);
  return locale.toString(value, 'f', 2);
}

QString FormatBytes(int64_t value, bool per_second, const QLocale& locale) {
  if (value == 0) return {};
  const auto v = static_cast<double>(value);
  if (value >= 1073741824) return WithUnit(v / 1073741824.0, "GB", per_second, locale);
  if (value >= 1048576) return WithUnit(v / 1048576.0, "MB", per_second, locale);
  return WithUnit(v / 1024.0, "kB", per_second, locale);
}

QString BytesOrZero(int64_t value, const QLocale& locale) {
  return value == 0 ? QStringLiteral("0") : FormatBytes(value, false, locale);
}

QString FormatBits(int64_t value, bool per_second, const QLocale& locale) {
  // The 64-bit product wraps: an absurd number on a page must not be undefined behaviour.
  const auto bits = static_cast<int64_t>(static_cast<uint64_t>(value) * 8u);
  if (bits == 0) return {};
  const auto b = static_cast<double>(bits);
  if (bits >= 1000000000) return WithUnit(b / 1e9, "Gb", per_second, locale);
  if (bits >= 1000000) return WithUnit(b / 1e6, "Mb", per_second, locale);
  return WithUnit(b / 1e3, "kb", per_second, locale);
}

QString SpeedText(int64_t bytes_per_second, bool in_bits, const QLocale& locale) {
  return in_bits ? FormatBits(bytes_per_second, true, locale) : FormatBytes(bytes_per_second, true, locale);
}

}  // namespace flowlens
