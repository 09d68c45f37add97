// The number texts of the grid and the summaries: bytes, bits and speeds.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

namespace flowlens {

// `locale` with digit grouping switched on (the C locale omits it). Passing
// such a locale to the functions below spares them a copy per number.
QLocale WithGrouping(QLocale locale);

// "###,###,##0.00" in `locale`: two decimals, digits grouped by three with the
// locale's grouping and decimal characters (grouping is used even where the
// locale would omit it).
QString FormatNumber(double value, const QLocale& locale);

// 0 gives an empty text; otherwise value / 2^30 "GB", / 2^20 "MB" or / 2^10
// "kB" (negative values too), with "/s" appended when `per_second`.
QString FormatBytes(int64_t value, bool per_second, const QLocale& locale);

// FormatBytes without "/s", but "0" for 0: a figure that must show.
QString BytesOrZero(int64_t value, const QLocale& locale);

// value x 8 bits; 0 gives an empty text; otherwise / 10^9 "Gb", / 10^6 "Mb"
// or / 10^3 "kb", with "/s" appended when `per_second`.
QString FormatBits(int64_t value, bool per_second, const QLocale& locale);

// A speed in bytes per second as the unit selection shows it: FormatBits
// when `in_bits` ("bits/s"), else FormatBytes, both per second.
QString SpeedText(int64_t bytes_per_second, bool in_bits, const QLocale& locale);

}  // namespace flowlens
