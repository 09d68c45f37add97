// The sampling in force for each exporter, kept by the flow collector for the pages.
#pragma once

#include <cstdint>
#include <map>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/flow/sampling.h"

namespace flowkeeper {

struct ExporterSampling {
  double Interval = 1;  // packets per counted packet; 1: every packet counted
  SamplingSource From = SamplingSource::None;
};

// Thread-safe: Mutex guards InForce. The collector sets an exporter's rate
// when it changes (and the stated ones before it starts); any thread reads a copy.
class SamplingTable {
 public:
  void Set(uint32_t exporter, ExporterSampling sampling) EXCLUDES(Mutex);
  std::map<uint32_t, ExporterSampling> Snapshot() const EXCLUDES(Mutex);

 private:
  mutable common::Mutex Mutex;
  std::map<uint32_t, ExporterSampling> InForce GUARDED_BY(Mutex);
};

}  // namespace flowkeeper
