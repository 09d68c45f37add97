// The flow input's health in the form the status page shows.
#pragma once

#include "service/flow/flow_arrivals.h"
#include "service/pages/status_figures.h"

namespace flowkeeper {

FlowInputFigures FlowInputStatus(const FlowInputHealth& health);

}  // namespace flowkeeper
