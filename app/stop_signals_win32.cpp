#include "app/stop_signals.h"

namespace korbalind::app {

// A window program on Windows gets no console signals; Close and Exit end it.
StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

StopSignals::~StopSignals() = default;

void StopSignals::Take() {}

}  // namespace korbalind::app
