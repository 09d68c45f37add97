// The sampling in force for each exporter.
#include "service/flow/sampling_table.h"

namespace flowkeeper {

void SamplingTable::Set(uint32_t exporter, ExporterSampling sampling) {
  common::MutexLock guard(Mutex);
  InForce[exporter] = sampling;
}

std::map<uint32_t, ExporterSampling> SamplingTable::Snapshot() const {
  common::MutexLock guard(Mutex);
  return InForce;
}

}  // namespace flowkeeper
